/*
 * Carries the host's COM calls to the process-wide core. Each method checks its result pointer
 * first and then works inside Guard. Init, Term and get_ModuleInfo run the core within the
 * platform's Event and turn a failed Status into an HRESULT; the others call the core directly and
 * return its answer with S_OK.
 */
#include "platform/win32/com/PluginObject.h"

#include "platform/win32/Win32Platform.h"
#include "platform/win32/com/Automation.h"
#include "platform/win32/com/HostAdapters.h"

namespace tamboril::win32 {

namespace {
Plugin& Core() { return Win32Platform::Get().plugin(); }
// VARIANT_TRUE is -1, all bits set, so a C++ true, which is 1, must not be passed on as it is.
VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }
}  // namespace

STDMETHODIMP PluginObject::get_PluginName(BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  return Guard([&] {
    *name = ToBstr(Core().PluginName());
    return S_OK;
  });
}

// The caller gets the object only once the core has filled it. On failure `*info` stays null and
// the ComPtr releases the half-written object.
STDMETHODIMP PluginObject::get_ModuleInfo(IDMXCModuleInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  return Guard([&] {
    Win32Platform& platform = Win32Platform::Get();
    ComPtr<IDMXCModuleInfo> object;
    HRESULT hr = CoCreateInstance(CLSID_clsModuleInfo, nullptr, CLSCTX_ALL, IID_IDMXCModuleInfo,
                                  object.PutVoid());
    if (FAILED(hr)) return Fail(hr, "ModuleInfo: creating the host's module information: " + HResultText(hr));
    // The host's declaration is read and checked before the core writes anything.
    std::unique_ptr<ModuleInfoAdapter> adapter;
    Status status = ModuleInfoAdapter::Open(ComPtr<IDispatch>(object.Get()), adapter);
    // Skipped when Open failed, as there is no adapter then. The lambda writes to a local, so it
    // has to finish before Event returns.
    if (status.ok()) platform.Event([&] { status = platform.plugin().ModuleInfo(*adapter); }, true);
    if (!status.ok()) return FailedStatus(status);
    *info = object.Detach();
    return S_OK;
  });
}

STDMETHODIMP PluginObject::Disable(VARIANT_BOOL* result) {
  if (result == nullptr) return E_POINTER;
  // A refusal by the core is not a COM failure: the caller sees S_OK with VARIANT_FALSE.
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
    // `helper` points to a pointer, and either may be null; both cases give an adapter around an
    // empty pointer.
    auto adapter = std::make_shared<LateBoundHelper>(ComPtr<IDispatch>(helper != nullptr ? *helper : nullptr));
    Status status = Status::Ok();
    // The adapter is moved into the core, so the lambda can run only once.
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
    // The result was set to VARIANT_FALSE beforehand and turns true only after the core has
    // succeeded.
    platform.Event([&] { status = platform.plugin().Term(); }, true);
    if (!status.ok()) return FailedStatus(status);
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

}  // namespace tamboril::win32
