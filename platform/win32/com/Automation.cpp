#include "platform/win32/com/Automation.h"

#include <cstdio>

#include "platform/win32/com/ComBase.h"
#include "platform/win32/com/Guids.h"
#include "platform/win32/Win32System.h"
#include "platform/win32/com/Tamboril_h.h"

namespace tamboril::win32 {

BSTR ToBstr(std::string_view text) {
  if (text.empty()) return SysAllocStringLen(L"", 0);
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (out == nullptr) throw std::bad_alloc();
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out, n);
  return out;
}

std::string FromWide(const wchar_t* text) {
  if (text == nullptr) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  return out;
}

std::string FromBstr(BSTR text) { return FromWide(text); }

std::string HResultText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(hr), 0, text, sizeof text, nullptr);
  std::string t(text);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '.')) t.pop_back();
  return t.empty() ? std::string("HRESULT ") + code : std::string("HRESULT ") + code + " (" + t + ")";
}

HRESULT Fail(HRESULT hr, std::string_view description) {
  ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.Put()))) {
    BSTR d = ToBstr(description);
    create->SetDescription(d);
    SysFreeString(d);
    create->SetSource(const_cast<LPOLESTR>(L"Tamboril"));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.PutVoid()))) SetErrorInfo(0, info.Get());
  }
  return hr;
}

HRESULT FailedStatus(const Status& status, HRESULT systemHr) {
  return Fail(FAILED(systemHr) ? systemHr : E_FAIL, status.Describe());
}

HRESULT VtableTypeInfo(ITypeLib* library, REFIID iid, ITypeInfo** out) {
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

HRESULT OwnTypeLib(ITypeLib** out) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(ThisModule(), path, MAX_PATH);
  return LoadTypeLibEx(path, REGKIND_NONE, out);
}

HRESULT HostTypeLib(ITypeLib** out) {
  return LoadRegTypeLib(LIBID_DMXCTypeLib, kHostLibMajor, kHostLibMinor, 0, out);
}

}  // namespace tamboril::win32
