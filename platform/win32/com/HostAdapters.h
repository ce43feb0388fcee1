#pragma once
// The host's objects as the core's ports (ports/Host.h): the helper object, called late-bound
// by name as the host expects, and the module-information object with its collection, written
// through the host's dual interface. A failed call of the host's becomes a Status that carries
// the host's HRESULT, which the COM method hands back to the host.
#include <memory>

#include "platform/win32/com/ComBase.h"
#include "platform/win32/com/Tamboril_h.h"
#include "ports/Host.h"

namespace tamboril::win32 {

class LateBoundHelper final : public HelperObject {
 public:
  explicit LateBoundHelper(ComPtr<IDispatch> helper) : helper_(std::move(helper)) {}
  Status MyStreamUserInteraction() override;
  Status MessagesSend(int32_t message, int16_t arg1, int16_t arg2) override;

 private:
  ComPtr<IDispatch> helper_;
};

class ModuleInfoAdapter final : public ModuleInfoObject {
 public:
  explicit ModuleInfoAdapter(ComPtr<IDMXCModuleInfo> info) : info_(std::move(info)) {}
  Status Set(int item, const ModuleValue& value) override;
  Status Collection(std::unique_ptr<ModuleCollection>& out) override;

 private:
  ComPtr<IDMXCModuleInfo> info_;
};

}  // namespace tamboril::win32
