// The COM plumbing that every Windows part shares, checked under Wine with no plug-in and no
// registration: the late-bound call, a failure's way from an adapter to the caller's HRESULT,
// the guard of a COM method, the system's texts and the module's own path.
#include "platform/win32/WinApi.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/com/Automation.h"
#include "platform/win32/com/ComBase.h"
#include "platform/win32/com/SystemCalls.h"

using namespace tamboril;
using namespace tamboril::win32;

namespace {

// COM for the whole program, as a host would have it.
class OleEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr))); }
  void TearDown() override { OleUninitialize(); }
};
const auto* const kOle = ::testing::AddGlobalTestEnvironment(new OleEnvironment);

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

struct LateBoundCase {
  const char* what;
  size_t count;
  HRESULT hr;
};

TEST(LateBoundCall, HandsOverTheArgumentsInCallOrderUpToItsLimit) {
  auto recorder = ComPtr<Recorder>::Attach(new Recorder());
  std::vector<VARIANTARG> args(kMaxLateBoundArguments + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    VariantInit(&args[i]);
    args[i].vt = VT_I4;
    args[i].lVal = static_cast<LONG>(i + 1);
  }
  const LateBoundCase cases[] = {
      {"no argument", 0, S_OK},
      {"three arguments", 3, S_OK},
      {"as many as it passes", kMaxLateBoundArguments, S_OK},
      {"one more than it passes", kMaxLateBoundArguments + 1, E_INVALIDARG},
  };
  for (const LateBoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    recorder->calls = 0;
    const HRESULT hr = InvokeByName(recorder.Get(), L"Record", DISPATCH_METHOD,
                                    std::span<const VARIANTARG>(args.data(), c.count), nullptr);
    EXPECT_EQ(hr, c.hr) << HResultText(hr);
    if (SUCCEEDED(c.hr)) {
      std::vector<LONG> want;
      for (size_t i = 0; i < c.count; ++i) want.push_back(static_cast<LONG>(i + 1));
      EXPECT_EQ(recorder->calls, 1);
      EXPECT_EQ(recorder->got, want);
    } else {
      EXPECT_EQ(recorder->calls, 0) << "a refused call calls nothing";
    }
  }
}

TEST(LateBoundCall, AnUnknownNameIsTheObjectsAnswerAndNoObjectIsEPointer) {
  auto recorder = ComPtr<Recorder>::Attach(new Recorder());
  EXPECT_EQ(InvokeByName(recorder.Get(), L"Missing", DISPATCH_METHOD, {}, nullptr), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(InvokeByName(nullptr, L"Record", DISPATCH_METHOD, {}, nullptr), E_POINTER);
  EXPECT_EQ(recorder->calls, 0);
}

struct FailureCase {
  const char* what;
  Status status;
  HRESULT hr;
  const char* description;  // null: the status's own description
};

TEST(FailureReachesTheCaller, AsAnHResultAndADescription) {
  const FailureCase cases[] = {
      {"a failed COM call", FailedCall("ModuleInfo", "Item5", E_ACCESSDENIED), E_ACCESSDENIED, nullptr},
      {"a core failure", Status::Fail("ModuleInfo", "no item 14"), E_FAIL, "ModuleInfo: no item 14"},
      // A socket error is a system code too, but no HRESULT: the caller gets E_FAIL.
      {"a socket error", Status::Fail("Win32UdpSocket::Bind", "port 10002", 10048), E_FAIL,
       "Win32UdpSocket::Bind: port 10002"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetErrorInfo(0, nullptr);
    const HRESULT hr = FailedStatus(c.status);
    EXPECT_EQ(hr, c.hr) << HResultText(hr);
    EXPECT_EQ(TakeErrorDescription(), c.description ? c.description : c.status.Describe());
  }
}

TEST(FailureReachesTheCaller, AFailedCallNamesTheCallAndItsHResult) {
  const Status call = FailedCall("PluginHelper", "Messages.Send", DISP_E_BADPARAMCOUNT);
  EXPECT_TRUE(call.failure().message.starts_with("Messages.Send: HRESULT 0x8002000E")) << call.failure().message;
}

TEST(Guard, KeepsExceptionsInsideTheComMethod) {
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(Guard([]() -> HRESULT { throw std::runtime_error("boom"); }), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "Tamboril: unexpected exception");
  EXPECT_EQ(Guard([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(Guard([] { return S_FALSE; }), S_FALSE) << "a COM method's own result passes the guard";
}

TEST(SystemTexts, EndWithoutLineBreakAndUnknownCodesHaveNone) {
  const std::string denied = SystemMessage(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(denied.empty());
  EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos) << denied;
  EXPECT_NE(denied.back(), ' ') << denied;
  EXPECT_EQ(SystemMessage(0x2FFFFFFF), "");
}

TEST(SystemTexts, AnHResultIsItsCodeAndTheSystemsTextWithoutTheFullStop) {
  const std::string hr = HResultText(E_ACCESSDENIED);
  EXPECT_TRUE(hr.starts_with("HRESULT 0x80070005 (") && hr.ends_with(")")) << hr;
  EXPECT_EQ(hr.find(".)"), std::string::npos) << hr;
  EXPECT_EQ(HResultText(static_cast<HRESULT>(0xA0001234)), "HRESULT 0xA0001234");
}

TEST(ModulePath, NamesThisProgramAndSurvivesUtf8) {
  const std::wstring wide = ThisModulePath();
  const std::string utf8 = Utf8(wide);
  EXPECT_TRUE(utf8.ends_with("\\tamboril-plumbingtest.exe")) << utf8;
  EXPECT_EQ(FromUtf8(utf8), wide);
}

TEST(ModulePath, WideTextBeyondTheBmpToUtf8AndBack) {
  const std::wstring names = L"\u041F\u0430\u043F\u043A\u0430 \u20AC \U0001F941";
  EXPECT_EQ(Utf8(names), "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 \xE2\x82\xAC \xF0\x9F\xA5\x81");
  EXPECT_EQ(FromUtf8(Utf8(names)), names);
}

TEST(ModulePath, BytesThatAreNotUtf8GiveNoPath) {
  EXPECT_EQ(FromUtf8("a\xFF" "b"), L"");
  EXPECT_EQ(FromUtf8("\xC3"), L"");
}

}  // namespace
