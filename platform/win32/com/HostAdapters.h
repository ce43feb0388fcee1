#pragma once
// The host's objects as the core's ports (ports/Host.h): the helper object, called late-bound
// by name as the host expects, and the module-information object with its collection, written
// from the host's declaration of it. A failed call of the host's becomes a Status that carries
// the host's HRESULT, which the COM method hands back to the host.
#include <array>
#include <memory>
#include <string>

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

// The module-information object written as an Automation client writes it: from the host's own
// declaration of the object (its type information, else the registered host library's
// declaration of its interface), through IDispatch::Invoke with the declared dispatch
// identifiers, each value converted to the type the declaration asks for. Which member takes
// which value is the core's choice (plugin/ModuleInfoLayout.h).
class ModuleInfoAdapter final : public ModuleInfoObject {
 public:
  // Reads and checks the declaration of `object` (the host's module-information interface);
  // a declaration of the wrong shape fails here, before anything is written.
  static Status Open(ComPtr<IDispatch> object, std::unique_ptr<ModuleInfoAdapter>& out);

  Status Set(int item, const ModuleValue& value) override;
  Status Collection(std::unique_ptr<ModuleCollection>& out) override;

  // How one declared member is called.
  struct Member {
    DISPID id = 0;
    WORD flags = 0;         // DISPATCH_PROPERTYPUT, _PROPERTYPUTREF or _PROPERTYGET
    VARTYPE type = VT_EMPTY;  // the declared type of the value; VT_VARIANT: as it is
    bool byRef = false;     // the value passes by reference
    std::string name;       // for messages
  };

 private:
  ModuleInfoAdapter(ComPtr<IDispatch> object, std::array<Member, 13> items, Member collection)
      : object_(std::move(object)), items_(std::move(items)), collection_(std::move(collection)) {}

  ComPtr<IDispatch> object_;
  std::array<Member, 13> items_;
  Member collection_;
};

}  // namespace tamboril::win32
