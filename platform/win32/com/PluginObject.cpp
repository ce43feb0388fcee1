#include "platform/win32/com/PluginObject.h"

#include "platform/win32/Win32Platform.h"
#include "platform/win32/com/Automation.h"
#include "platform/win32/com/HostAdapters.h"

namespace tamboril::win32 {

namespace {
Plugin& Core() { return Win32Platform::Get().plugin(); }
VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }
}  // namespace

HRESULT PluginObject::LoadTypeInfo() {
  if (typeInfo_[0]) return S_OK;
  ComPtr<ITypeLib> own, host;
  HRESULT hr = OwnTypeLib(own.Put());
  if (SUCCEEDED(hr)) hr = VtableTypeInfo(own.Get(), IID__clsDMXCPlugIn, typeInfo_[0].Put());
  if (SUCCEEDED(hr)) hr = HostTypeLib(host.Put());
  if (SUCCEEDED(hr)) hr = VtableTypeInfo(host.Get(), IID_IDMXCModule, typeInfo_[1].Put());
  if (SUCCEEDED(hr)) hr = VtableTypeInfo(host.Get(), IID_IDMXCPlugin, typeInfo_[2].Put());
  if (FAILED(hr)) for (auto& t : typeInfo_) t.Reset();
  return hr;
}

STDMETHODIMP PluginObject::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP PluginObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return Guard([&] {
    ComPtr<ITypeLib> own;
    HRESULT hr = OwnTypeLib(own.Put());
    return FAILED(hr) ? hr : own->GetTypeInfoOfGuid(IID__clsDMXCPlugIn, info);
  });
}

STDMETHODIMP PluginObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (names == nullptr || ids == nullptr) return E_POINTER;
  return Guard([&] {
    HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    for (auto& t : typeInfo_) {
      hr = DispGetIDsOfNames(t.Get(), names, count, ids);
      if (SUCCEEDED(hr)) return hr;
    }
    return hr;
  });
}

STDMETHODIMP PluginObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  return Guard([&] {
    HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    void* views[3] = {static_cast<_clsDMXCPlugIn*>(this), static_cast<IDMXCModule*>(this),
                      static_cast<IDMXCPlugin*>(this)};
    for (int i = 0; i < 3; ++i) {
      hr = DispInvoke(views[i], typeInfo_[i].Get(), id, flags, params, result, exception, argError);
      if (hr != DISP_E_MEMBERNOTFOUND) return hr;
    }
    return hr;
  });
}

STDMETHODIMP PluginObject::get_PluginName(BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  return Guard([&] {
    *name = ToBstr(Core().PluginName());
    return S_OK;
  });
}

STDMETHODIMP PluginObject::get_ModuleInfo(IDMXCModuleInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  return Guard([&] {
    Win32Platform& platform = Win32Platform::Get();
    ComPtr<IDMXCModuleInfo> object;
    HRESULT hr = CoCreateInstance(CLSID_clsModuleInfo, nullptr, CLSCTX_ALL, IID_IDMXCModuleInfo,
                                  object.PutVoid());
    if (FAILED(hr)) return Fail(hr, "ModuleInfo: creating the host's module information: " + HResultText(hr));
    ModuleInfoAdapter adapter(object);
    Status status = Status::Ok();
    platform.Event([&] { status = platform.plugin().ModuleInfo(adapter); }, true);
    if (!status.ok()) return FailedStatus(status, adapter.lastFailure());
    *info = object.Detach();
    return S_OK;
  });
}

STDMETHODIMP PluginObject::Disable(VARIANT_BOOL* result) {
  if (result == nullptr) return E_POINTER;
  return Guard([&] { *result = Bool(Core().Disable()); return S_OK; });
}

STDMETHODIMP PluginObject::Enable(VARIANT_BOOL* result) {
  if (result == nullptr) return E_POINTER;
  return Guard([&] { *result = Bool(Core().Enable()); return S_OK; });
}

STDMETHODIMP PluginObject::Configure(VARIANT_BOOL* result) {
  if (result == nullptr) return E_POINTER;
  return Guard([&] { *result = Bool(Core().Configure()); return S_OK; });
}

STDMETHODIMP PluginObject::Init(LONG, LONG, IDispatch** helper, VARIANT_BOOL* result) {
  if (result == nullptr) return E_POINTER;
  *result = VARIANT_FALSE;
  return Guard([&] {
    Win32Platform& platform = Win32Platform::Get();
    auto adapter = std::make_shared<LateBoundHelper>(ComPtr<IDispatch>(helper != nullptr ? *helper : nullptr));
    Status status = Status::Ok();
    platform.Event([&] { status = platform.plugin().Init(std::move(adapter)); }, true);
    if (!status.ok()) return FailedStatus(status);
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

STDMETHODIMP PluginObject::MessageHandle(LONG msg, LONG arg1, LONG arg2, LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Guard([&] { *result = Core().MessageHandle(msg, arg1, arg2); return S_OK; });
}

STDMETHODIMP PluginObject::Term(VARIANT_BOOL* result) {
  if (result == nullptr) return E_POINTER;
  *result = VARIANT_FALSE;
  return Guard([&] {
    Win32Platform& platform = Win32Platform::Get();
    Status status = Status::Ok();
    platform.Event([&] { status = platform.plugin().Term(); }, true);
    if (!status.ok()) return FailedStatus(status);
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

}  // namespace tamboril::win32
