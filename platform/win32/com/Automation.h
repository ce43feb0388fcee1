#pragma once
// Conversions at the COM boundary: strings (the core's bytes are the system's ANSI code page),
// failures (a Status becomes an HRESULT with an error object that names its origin), the
// guard that keeps every C++ exception inside a COM method, and the one late-bound call.
#include "platform/win32/WinApi.h"
#include <oleauto.h>

#include <new>
#include <span>
#include <string>
#include <string_view>

#include "platform/win32/com/SystemCalls.h"
#include "ports/Status.h"

namespace tamboril::win32 {

// Throws std::bad_alloc when the system has no memory for the string.
BSTR ToBstr(std::string_view text);
std::string FromBstr(BSTR text);
// "HRESULT 0x80070005 (Access is denied)", or "HRESULT 0x..." when the system has no text.
std::string HResultText(HRESULT hr);

// Sets the thread's error object to `description` and returns `hr`. Never throws: when no
// error object can be made, `hr` alone is the answer.
HRESULT Fail(HRESULT hr, std::string_view description) noexcept;
// The description of the thread's error object, which it takes (as GetErrorInfo does); empty
// when there is none.
std::string TakeErrorDescription();
// The HRESULT of a failed core operation: the failure's system code when an adapter of this
// DLL set it from a failed COM call (a failing HRESULT), else E_FAIL; the error object
// carries the Status's description.
HRESULT FailedStatus(const Status& status) noexcept;
// A Status for a failed COM call: "<what>: HRESULT 0x... (...)" from `origin`, carrying `hr`
// as its system code so that FailedStatus hands it back to the caller.
Status FailedCall(const char* origin, std::string_view what, HRESULT hr);

// Runs `body` (returning an HRESULT); an exception becomes E_OUTOFMEMORY or E_UNEXPECTED.
// Nothing on the way out can throw again.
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

// The most arguments InvokeByName passes; a call with more is refused with E_INVALIDARG.
inline constexpr size_t kMaxLateBoundArguments = 8;

// object.name(args...), found by name and invoked with `flags`; `args` in call order.
// `result` may be null.
HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags,
                     std::span<const VARIANTARG> args, VARIANT* result) noexcept;

// The type information of a dual interface's vtable half, for DispInvoke.
HRESULT VtableTypeInfo(ITypeLib* library, REFIID iid, ITypeInfo** out) noexcept;
// The plug-in's own library, loaded from the resource of the module that holds this code.
HRESULT OwnTypeLib(ITypeLib** out) noexcept;
// The host's library DMXCTypeLib 2.5, as registered.
HRESULT HostTypeLib(ITypeLib** out) noexcept;

}  // namespace tamboril::win32
