// tamboril-plumbingtest.exe: the COM plumbing that every Windows part shares, checked under
// Wine with no plug-in and no registration: the late-bound call, a failure's way from an
// adapter to the caller's HRESULT, the guard of a COM method, the system's texts and the
// module's own path. Prints one "FAIL: ..." line per failed check, then "ok" or "failed";
// the exit code is 1 when any check failed.
#include "platform/win32/WinApi.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/com/Automation.h"
#include "platform/win32/com/ComBase.h"
#include "platform/win32/com/SystemCalls.h"

using namespace tamboril;
using namespace tamboril::win32;

namespace {

int g_failed = 0;
void Expect(bool ok, const std::string& what) {
  if (ok) return;
  ++g_failed;
  std::printf("FAIL: %s\n", what.c_str());
}

// One late-bound method, "Record", that keeps the arguments it is given in call order.
class Recorder final : public UnknownBase<IDispatch> {
 public:
  std::vector<LONG> got;
  int calls = 0;
  STDMETHODIMP GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || lstrcmpiW(names[0], L"Record") != 0) return DISP_E_UNKNOWNNAME;
    ids[0] = 7;
    return S_OK;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    if (id != 7) return DISP_E_MEMBERNOTFOUND;
    ++calls;
    got.clear();
    for (UINT i = params->cArgs; i-- > 0;) got.push_back(params->rgvarg[i].lVal);
    return S_OK;
  }
};

void LateBoundCall() {
  auto recorder = ComPtr<Recorder>::Attach(new Recorder());
  std::vector<VARIANTARG> args(kMaxLateBoundArguments + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    VariantInit(&args[i]);
    args[i].vt = VT_I4;
    args[i].lVal = static_cast<LONG>(i + 1);
  }
  struct Case {
    const char* what;
    size_t count;
    HRESULT hr;
  };
  const Case cases[] = {
      {"no argument", 0, S_OK},
      {"three arguments", 3, S_OK},
      {"as many as it passes", kMaxLateBoundArguments, S_OK},
      {"one more than it passes", kMaxLateBoundArguments + 1, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    recorder->calls = 0;
    const HRESULT hr = InvokeByName(recorder.Get(), L"Record", DISPATCH_METHOD,
                                    std::span<const VARIANTARG>(args.data(), c.count), nullptr);
    Expect(hr == c.hr, std::string("InvokeByName with ") + c.what + ": " + HResultText(hr));
    if (SUCCEEDED(c.hr)) {
      std::vector<LONG> want;
      for (size_t i = 0; i < c.count; ++i) want.push_back(static_cast<LONG>(i + 1));
      Expect(recorder->calls == 1 && recorder->got == want,
             std::string("InvokeByName with ") + c.what + " hands them over in call order");
    } else {
      Expect(recorder->calls == 0, std::string("InvokeByName with ") + c.what + " calls nothing");
    }
  }
  Expect(InvokeByName(recorder.Get(), L"Missing", DISPATCH_METHOD, {}, nullptr) == DISP_E_UNKNOWNNAME,
         "InvokeByName of an unknown name is the object's answer");
  Expect(InvokeByName(nullptr, L"Record", DISPATCH_METHOD, {}, nullptr) == E_POINTER,
         "InvokeByName on no object is E_POINTER");
}

void FailureReachesTheCaller() {
  struct Case {
    const char* what;
    Status status;
    HRESULT hr;
    const char* description;
  };
  const Case cases[] = {
      {"a failed COM call", FailedCall("ModuleInfo", "Item5", E_ACCESSDENIED), E_ACCESSDENIED, nullptr},
      {"a core failure", Status::Fail("ModuleInfo", "no item 14"), E_FAIL, "ModuleInfo: no item 14"},
      // A socket error is a system code too, but no HRESULT: the caller gets E_FAIL.
      {"a socket error", Status::Fail("Win32UdpSocket::Bind", "port 10002", 10048), E_FAIL,
       "Win32UdpSocket::Bind: port 10002"},
  };
  for (const Case& c : cases) {
    SetErrorInfo(0, nullptr);
    const HRESULT hr = FailedStatus(c.status);
    Expect(hr == c.hr, std::string(c.what) + " gives " + HResultText(c.hr) + ": " + HResultText(hr));
    const std::string want = c.description ? c.description : c.status.Describe();
    const std::string got = TakeErrorDescription();
    Expect(got == want, std::string(c.what) + " is described: " + got);
  }
  const Status call = FailedCall("PluginHelper", "Messages.Send", DISP_E_BADPARAMCOUNT);
  Expect(call.failure().message.starts_with("Messages.Send: HRESULT 0x8002000E"),
         "a failed call names the call and its HRESULT: " + call.failure().message);
}

void GuardKeepsExceptionsIn() {
  SetErrorInfo(0, nullptr);
  HRESULT hr = Guard([]() -> HRESULT { throw std::runtime_error("boom"); });
  Expect(hr == E_UNEXPECTED, "an exception in a COM method is E_UNEXPECTED: " + HResultText(hr));
  const std::string described = TakeErrorDescription();
  Expect(described == "Tamboril: unexpected exception", "and it is described: " + described);
  hr = Guard([]() -> HRESULT { throw std::bad_alloc(); });
  Expect(hr == E_OUTOFMEMORY, "no memory in a COM method is E_OUTOFMEMORY: " + HResultText(hr));
  Expect(Guard([] { return S_FALSE; }) == S_FALSE, "a COM method's own result passes the guard");
}

void SystemTexts() {
  const std::string denied = SystemMessage(ERROR_ACCESS_DENIED);
  Expect(!denied.empty(), "the system has a text for ERROR_ACCESS_DENIED");
  Expect(denied.find_first_of("\r\n") == std::string::npos && denied.back() != ' ',
         "a system text ends without its line break: \"" + denied + "\"");
  Expect(SystemMessage(0x2FFFFFFF).empty(), "a code the system does not know has no text");
  const std::string hr = HResultText(E_ACCESSDENIED);
  Expect(hr.starts_with("HRESULT 0x80070005 (") && hr.ends_with(")") && hr.find(".)") == std::string::npos,
         "an HRESULT's text is its code and the system's text without the full stop: " + hr);
  Expect(HResultText(static_cast<HRESULT>(0xA0001234)) == "HRESULT 0xA0001234",
         "an HRESULT the system does not know is its code alone");
}

void ModulePath() {
  const std::wstring wide = ThisModulePath();
  const std::string utf8 = Utf8(wide);
  const std::string name = "tamboril-plumbingtest.exe";
  Expect(utf8.size() > name.size() && utf8.ends_with("\\" + name), "the module's path names this program: " + utf8);
  Expect(FromUtf8(utf8) == wide, "the path comes back from UTF-8 as it was");
  const std::wstring names = L"\u041F\u0430\u043F\u043A\u0430 \u20AC \U0001F941";
  Expect(Utf8(names) == "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 \xE2\x82\xAC \xF0\x9F\xA5\x81",
         "Cyrillic, the euro sign and a character beyond the BMP as UTF-8");
  Expect(FromUtf8(Utf8(names)) == names, "and back");
  Expect(FromUtf8("a\xFF" "b").empty() && FromUtf8("\xC3").empty(), "bytes that are not UTF-8 give no path");
}

}  // namespace

int main() {
  OleInitialize(nullptr);
  LateBoundCall();
  FailureReachesTheCaller();
  GuardKeepsExceptionsIn();
  SystemTexts();
  ModulePath();
  std::printf(g_failed == 0 ? "ok\n" : "failed\n");
  std::fflush(stdout);
  OleUninitialize();
  return g_failed == 0 ? 0 : 1;
}
