#include "platform/win32/com/Automation.h"

#include <cstdint>
#include <cstdio>

#include "platform/win32/com/ComBase.h"
#include "platform/win32/com/Guids.h"
#include "platform/win32/com/SystemCalls.h"
#include "platform/win32/com/Tamboril_h.h"

namespace tamboril::win32 {

namespace {
// Null when the system has no memory for it.
BSTR TryBstr(std::string_view text) noexcept {
  if (text.empty()) return SysAllocStringLen(L"", 0);
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (out != nullptr) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out, n);
  return out;
}
}  // namespace

BSTR ToBstr(std::string_view text) {
  BSTR out = TryBstr(text);
  if (out == nullptr) throw std::bad_alloc();
  return out;
}

std::string FromBstr(BSTR text) { return FromWide(text); }

std::string HResultText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string t = SystemMessage(static_cast<DWORD>(hr));
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '.')) t.pop_back();
  return t.empty() ? std::string("HRESULT ") + code : std::string("HRESULT ") + code + " (" + t + ")";
}

HRESULT Fail(HRESULT hr, std::string_view description) noexcept {
  ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.Put()))) {
    BSTR d = TryBstr(description);
    create->SetDescription(d);
    SysFreeString(d);
    create->SetSource(const_cast<LPOLESTR>(L"Tamboril"));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.PutVoid()))) SetErrorInfo(0, info.Get());
  }
  return hr;
}

std::string TakeErrorDescription() {
  std::string text;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) == S_OK && info) {
    BSTR d = nullptr;
    if (SUCCEEDED(info->GetDescription(&d)) && d != nullptr) text = FromBstr(d);
    SysFreeString(d);
  }
  return text;
}

HRESULT FailedStatus(const Status& status) noexcept {
  if (status.ok()) return E_FAIL;  // only failures come here; never read a failure that is not there
  const Failure& f = status.failure();
  HRESULT hr = E_FAIL;
  if (f.systemCode && *f.systemCode >= INT32_MIN && *f.systemCode < 0) hr = static_cast<HRESULT>(*f.systemCode);
  try {
    return Fail(hr, status.Describe());
  } catch (...) {
    return Fail(hr, f.origin);  // no memory for the whole description: its origin at least
  }
}

Status FailedCall(const char* origin, std::string_view what, HRESULT hr) {
  return Status::Fail(origin, std::string(what) + ": " + HResultText(hr), hr);
}

HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags,
                     std::span<const VARIANTARG> args, VARIANT* result) noexcept {
  if (object == nullptr || name == nullptr) return E_POINTER;
  if (args.size() > kMaxLateBoundArguments) return E_INVALIDARG;
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // DISPPARAMS hold the arguments last to first; the callee reads them, never frees them.
  VARIANTARG reversed[kMaxLateBoundArguments];
  const UINT count = static_cast<UINT>(args.size());
  for (UINT i = 0; i < count; ++i) reversed[i] = args[count - 1 - i];
  DISPPARAMS params{count != 0 ? reversed : nullptr, nullptr, count, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

HRESULT VtableTypeInfo(ITypeLib* library, REFIID iid, ITypeInfo** out) noexcept {
  ComPtr<ITypeInfo> info;
  HRESULT hr = library->GetTypeInfoOfGuid(iid, info.Put());
  if (FAILED(hr)) return hr;
  TYPEATTR* attr = nullptr;
  hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) return hr;
  const TYPEKIND kind = attr->typekind;
  info->ReleaseTypeAttr(attr);
  if (kind == TKIND_DISPATCH) {
    HREFTYPE vtable = 0;
    hr = info->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtable);
    if (FAILED(hr)) return hr;
    return info->GetRefTypeInfo(vtable, out);
  }
  *out = info.Detach();
  return S_OK;
}

HRESULT OwnTypeLib(ITypeLib** out) noexcept {
  try {
    const std::wstring path = ThisModulePath();
    if (path.empty()) return TYPE_E_CANTLOADLIBRARY;
    return LoadTypeLibEx(path.c_str(), REGKIND_NONE, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT HostTypeLib(ITypeLib** out) noexcept {
  return LoadRegTypeLib(LIBID_DMXCTypeLib, kHostLibMajor, kHostLibMinor, 0, out);
}

}  // namespace tamboril::win32
