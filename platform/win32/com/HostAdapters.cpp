#include "platform/win32/com/HostAdapters.h"

#include <string>
#include <variant>

#include "platform/win32/com/Automation.h"
#include "platform/win32/com/ToolObject.h"

namespace tamboril::win32 {

namespace {

HRESULT GetObjectProperty(IDispatch* object, const wchar_t* name, ComPtr<IDispatch>& out) {
  VARIANT v;
  VariantInit(&v);
  HRESULT hr = InvokeByName(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &v);
  if (FAILED(hr)) return hr;
  hr = VariantChangeType(&v, &v, 0, VT_DISPATCH);
  if (SUCCEEDED(hr)) out = ComPtr<IDispatch>(v.pdispVal);
  VariantClear(&v);
  if (SUCCEEDED(hr) && !out) hr = E_POINTER;
  return hr;
}

}  // namespace

Status LateBoundHelper::MyStreamUserInteraction() {
  ComPtr<IDispatch> stream;
  if (HRESULT hr = GetObjectProperty(helper_.Get(), L"MyStream", stream); FAILED(hr)) {
    return FailedCall("PluginHelper", "MyStream", hr);
  }
  if (HRESULT hr = InvokeByName(stream.Get(), L"UserInteraction", DISPATCH_METHOD, {}, nullptr);
      FAILED(hr)) {
    return FailedCall("PluginHelper", "MyStream.UserInteraction", hr);
  }
  return Status::Ok();
}

Status LateBoundHelper::MessagesSend(int32_t message, int16_t arg1, int16_t arg2) {
  ComPtr<IDispatch> messages;
  if (HRESULT hr = GetObjectProperty(helper_.Get(), L"Messages", messages); FAILED(hr)) {
    return FailedCall("PluginHelper", "Messages", hr);
  }
  VARIANTARG args[3];
  for (VARIANTARG& a : args) VariantInit(&a);
  args[0].vt = VT_I4;
  args[0].lVal = message;
  args[1].vt = VT_I2;
  args[1].iVal = arg1;
  args[2].vt = VT_I2;
  args[2].iVal = arg2;
  if (HRESULT hr = InvokeByName(messages.Get(), L"Send", DISPATCH_METHOD, args, nullptr); FAILED(hr)) {
    return FailedCall("PluginHelper", "Messages.Send", hr);
  }
  return Status::Ok();
}

namespace {

using PutText = HRESULT (STDMETHODCALLTYPE IDMXCModuleInfo::*)(BSTR);
using PutNumber = HRESULT (STDMETHODCALLTYPE IDMXCModuleInfo::*)(LONG);

// The kinds that DMXCTypeLib.idl declares for the thirteen items.
struct ItemSlot {
  PutText text = nullptr;
  PutNumber number = nullptr;
  bool object = false;
};
const ItemSlot kItems[13] = {
    {&IDMXCModuleInfo::put_Item1}, {&IDMXCModuleInfo::put_Item2},
    {&IDMXCModuleInfo::put_Item3}, {&IDMXCModuleInfo::put_Item4},
    {nullptr, &IDMXCModuleInfo::put_Item5}, {nullptr, &IDMXCModuleInfo::put_Item6},
    {nullptr, &IDMXCModuleInfo::put_Item7}, {&IDMXCModuleInfo::put_Item8},
    {nullptr, nullptr, true},
    {nullptr, &IDMXCModuleInfo::put_Item10}, {nullptr, &IDMXCModuleInfo::put_Item11},
    {nullptr, &IDMXCModuleInfo::put_Item12}, {nullptr, &IDMXCModuleInfo::put_Item13},
};

class ItemsAdapter final : public ModuleCollection {
 public:
  explicit ItemsAdapter(ComPtr<IDMXCModuleItems> items) : items_(std::move(items)) {}
  Status Add(int32_t item) override {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = item;
    const HRESULT hr = items_->Add(v);
    return FAILED(hr) ? FailedCall("ModuleInfo", "Items.Add", hr) : Status::Ok();
  }

 private:
  ComPtr<IDMXCModuleItems> items_;
};

}  // namespace

Status ModuleInfoAdapter::Set(int item, const ModuleValue& value) {
  if (item < 1 || item > 13) return Status::Fail("ModuleInfo", "no item " + std::to_string(item));
  const ItemSlot& slot = kItems[item - 1];
  const std::string what = "Item" + std::to_string(item);
  HRESULT hr = DISP_E_TYPEMISMATCH;
  if (slot.text != nullptr && std::holds_alternative<std::string>(value)) {
    BSTR text = ToBstr(std::get<std::string>(value));
    hr = (info_.Get()->*slot.text)(text);
    SysFreeString(text);
  } else if (slot.number != nullptr && std::holds_alternative<int32_t>(value)) {
    hr = (info_.Get()->*slot.number)(std::get<int32_t>(value));
  } else if (slot.object && std::holds_alternative<HostTool*>(value)) {
    ComPtr<IDMXCTool> tool = ToolObject::Acquire();
    hr = info_->putref_Item9(tool.Get());
  }
  return FAILED(hr) ? FailedCall("ModuleInfo", what, hr) : Status::Ok();
}

Status ModuleInfoAdapter::Collection(std::unique_ptr<ModuleCollection>& out) {
  ComPtr<IDMXCModuleItems> items;
  const HRESULT hr = info_->get_Items(items.Put());
  if (FAILED(hr) || !items) return FailedCall("ModuleInfo", "Items", FAILED(hr) ? hr : E_POINTER);
  out = std::make_unique<ItemsAdapter>(std::move(items));
  return Status::Ok();
}

}  // namespace tamboril::win32
