#pragma once
// What the plug-in asks of the lighting host. The platform adapts the host's real objects
// (late-bound Automation calls on Windows) to these.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "ports/Status.h"

namespace tamboril {

// The helper object handed to Init. Calls go by name on the real host.
class HelperObject {
 public:
  virtual ~HelperObject() = default;
  // MyStream.UserInteraction()
  virtual Status MyStreamUserInteraction() = 0;
  // Messages.Send(9, kind, 0): a 32-bit and two 16-bit arguments.
  virtual Status MessagesSend(int32_t message, int16_t arg1, int16_t arg2) = 0;
};

// The tool window as the host calls it (IDMXCTool), handed over as a module-information value.
// Each platform presents the one window to the host as its own object.
class HostTool {
 public:
  virtual ~HostTool() = default;
  virtual void ClearProjectData() = 0;
  virtual void LoadProjectData() = 0;
  virtual void SaveProjectData() = 0;
  virtual bool AskToSaveProjectData() = 0;
  virtual void SetViewMode(int32_t rhs) = 0;
};

// A value written to one of the thirteen module-information properties.
using ModuleValue = std::variant<std::string, int32_t, HostTool*>;

class ModuleCollection {
 public:
  virtual ~ModuleCollection() = default;
  virtual Status Add(int32_t item) = 0;
};

// One new object of the host's module-information class.
class ModuleInfoObject {
 public:
  virtual ~ModuleInfoObject() = default;
  // item is 1..13, in the order the host expects them written.
  virtual Status Set(int item, const ModuleValue& value) = 0;
  // Reads the collection property that follows the thirteen values.
  virtual Status Collection(std::unique_ptr<ModuleCollection>& out) = 0;
};

}  // namespace tamboril
