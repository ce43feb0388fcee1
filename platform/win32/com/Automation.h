#pragma once
// Conversions at the COM boundary: strings (the core's bytes are the system's ANSI code page),
// failures (a Status becomes an HRESULT with an error object that names its origin), and the
// guard that keeps every C++ exception inside a COM method.
#include "platform/win32/WinApi.h"
#include <oleauto.h>

#include <new>
#include <string>
#include <string_view>

#include "ports/Status.h"

namespace tamboril::win32 {

BSTR ToBstr(std::string_view text);
std::string FromBstr(BSTR text);
std::string FromWide(const wchar_t* text);
std::string HResultText(HRESULT hr);

// Sets the thread's error object to `description` and returns `hr`.
HRESULT Fail(HRESULT hr, std::string_view description);
// The HRESULT of a failed core operation: `systemHr` when a call out to a COM object failed
// with it, else E_FAIL; the error object carries the Status's description.
HRESULT FailedStatus(const Status& status, HRESULT systemHr = S_OK);

// Runs `body` (returning an HRESULT); an exception becomes E_OUTOFMEMORY or E_UNEXPECTED.
template <class F>
HRESULT Guard(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return Fail(E_UNEXPECTED, "Tamboril: unexpected exception");
  }
}

// The type information of a dual interface's vtable half, for DispInvoke.
HRESULT VtableTypeInfo(ITypeLib* library, REFIID iid, ITypeInfo** out);
// The plug-in's own library, loaded from the DLL's resource.
HRESULT OwnTypeLib(ITypeLib** out);
// The host's library DMXCTypeLib 2.5, as registered.
HRESULT HostTypeLib(ITypeLib** out);

}  // namespace tamboril::win32
