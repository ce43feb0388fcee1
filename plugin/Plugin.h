#pragma once
// The plug-in class clsDMXCPlugIn and the process-wide state it shares: PluginHelper, the
// MIDI output and the one tool window. The COM server wraps this; it holds no logic itself.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "midi/MidiPort.h"
#include "ports/Host.h"
#include "ports/Status.h"
#include "window/ToolWindow.h"

namespace tamboril {

inline constexpr std::string_view kPluginName = "Tamboril Plugin";
inline constexpr std::string_view kLibraryName = "Tamboril";
inline constexpr std::string_view kModuleGuid = "{65e182ad-c0c7-4304-af50-8e4efabdd899}";
inline constexpr std::string_view kVendor = "Vellisar";

class Plugin {
 public:
  explicit Plugin(PlatformPorts ports);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // _clsDMXCPlugIn and IDMXCPlugin
  std::string PluginName() const { return std::string(kPluginName); }
  bool Disable() const { return false; }
  bool Enable() const { return true; }
  bool Configure() const { return false; }
  int32_t MessageHandle(int32_t, int32_t, int32_t) const { return 0; }
  // Keeps the helper (even when the start-up then fails) and runs the window's start-up.
  Status Init(std::shared_ptr<HelperObject> helper);
  // Closes the socket, then the MIDI output.
  Status Term();
  // IDMXCModule: fills a new module-information object the caller created.
  Status ModuleInfo(ModuleInfoObject& info);

  // The one window, created on first use.
  ToolWindow& Window();
  bool HasWindow() const { return window_ != nullptr; }
  const std::shared_ptr<HelperObject>& pluginHelper() const { return pluginHelper_; }
  MidiPort& midi() { return midi_; }

 private:
  PlatformPorts ports_;
  std::shared_ptr<HelperObject> pluginHelper_;
  MidiPort midi_;
  std::unique_ptr<ToolWindow> window_;
};

}  // namespace tamboril
