// ModuleInfo against module-information classes whose declarations differ from the stand-in
// host's: the same thirteen settable properties in the same order, but at other slots, with
// other dispatch identifiers and other types, with methods, gets and read-only properties
// among them; declarations of the wrong shape; an object that describes itself nowhere but in
// the registered host library. The declarations are built at run time (ICreateTypeInfo) and
// belong to this test only; the host objects record every call they receive.
//
//   tamboril-moduleinfotest.exe [gtest flags] <Tamboril.dll> <DMXCTypeLib.dll> <work folder>
//
// Tamboril.dll is copied into the work folder and used through DllGetClassObject, unregistered;
// the stand-in host library is registered in the prefix, as on a system with the host.
#include "platform/win32/WinApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/win32/HostObjects.h"
#include "platform/win32/com/Automation.h"
#include "platform/win32/com/ComBase.h"
#include "platform/win32/com/Guids.h"
#include "platform/win32/com/Tamboril_h.h"

using namespace tamboril::win32;

namespace {

std::wstring g_dll, g_hostLibrary, g_work;

std::string Hex(long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// ---------------------------------------------------------------- declarations

// One function of a declaration. type VT_EMPTY: a method.
struct Decl {
  const wchar_t* name;
  MEMBERID id;
  INVOKEKIND invkind;
  VARTYPE type = VT_EMPTY;
  bool byRef = false;
};
constexpr INVOKEKIND kMethod = INVOKE_FUNC, kGet = INVOKE_PROPERTYGET, kPut = INVOKE_PROPERTYPUT,
                     kPutRef = INVOKE_PROPERTYPUTREF;

// The thirteen in the order the plug-in writes them, each of another identifier and, for the
// numbers, of another width; read-only properties and methods between them, a settable
// property put before its get, and a settable property after the collection.
const std::vector<Decl> kOtherOrder = {
    {L"Refresh", 0x10, kMethod},
    {L"Revision", 0x900, kGet, VT_I4},
    {L"Guid", 0x301, kGet, VT_BSTR}, {L"Guid", 0x301, kPut, VT_BSTR},
    {L"Library", 0x302, kPut, VT_BSTR}, {L"Library", 0x302, kGet, VT_BSTR},
    {L"Title", 0x303, kPut, VT_BSTR},
    {L"Vendor", 0x304, kPut, VT_BSTR, true},
    {L"Reset", 0x11, kMethod},
    {L"Kind", 0x205, kPut, VT_I2},
    {L"Caption", 0x901, kGet, VT_BSTR},
    {L"Shown", 0x104, kPut, VT_BOOL},
    {L"Version", 0x103, kGet, VT_I4}, {L"Version", 0x103, kPut, VT_I4},
    {L"Owner", 0x902, kGet, VT_DISPATCH},
    {L"WindowClass", 0x50, kPut, VT_BSTR},
    {L"Window", 0x7, kGet, VT_DISPATCH}, {L"Window", 0x7, kPutRef, VT_DISPATCH},
    {L"Docked", 0x40A, kPut, VT_BOOL},
    {L"Order", 0x40B, kPut, VT_VARIANT},
    {L"Visible", 0x40C, kPut, VT_I2},
    {L"Enabled", 0x40D, kPut, VT_BOOL},
    {L"Apply", 0x12, kMethod},
    {L"Entries", 0x77, kGet, VT_DISPATCH},
    {L"Extra", 0x78, kPut, VT_BSTR},
};
constexpr DISPID kOtherCollection = 0x77;

// The test's own library and interface identifiers: nothing of them is registered or saved.
constexpr GUID kTestLibrary = {0x5d0b1c3e, 0x7f21, 0x4c2a, {0x9e, 0x41, 0x0b, 0x6a, 0x52, 0xc7, 0x13, 0x88}};
constexpr GUID kTestInterface = {0x5d0b1c3f, 0x7f21, 0x4c2a, {0x9e, 0x41, 0x0b, 0x6a, 0x52, 0xc7, 0x13, 0x88}};

struct Declared {
  ComPtr<ICreateTypeLib2> library;
  ComPtr<ITypeInfo> info;
};

// `members` as a vtable interface derived from IDispatch (TKIND_INTERFACE: the value of a get
// is its [out, retval] argument) or as a dispinterface (TKIND_DISPATCH: the function's result).
::testing::AssertionResult Declare(TYPEKIND kind, const std::vector<Decl>& members, Declared& out) {
  auto failed = [](const char* what, HRESULT hr) {
    return ::testing::AssertionFailure() << what << ": " << Hex(hr);
  };
  HRESULT hr = CreateTypeLib2(SYS_WIN32, L"moduleinfo-test.tlb", out.library.Put());
  if (FAILED(hr)) return failed("CreateTypeLib2", hr);
  out.library->SetGuid(kTestLibrary);
  ComPtr<ICreateTypeInfo> type;
  hr = out.library->CreateTypeInfo(const_cast<LPOLESTR>(L"IOtherModuleInfo"), kind, type.Put());
  if (FAILED(hr)) return failed("CreateTypeInfo", hr);
  type->SetGuid(kTestInterface);
  ComPtr<ITypeLib> stdole;
  ComPtr<ITypeInfo> dispatch;
  HREFTYPE base = 0;
  hr = LoadTypeLibEx(L"stdole2.tlb", REGKIND_NONE, stdole.Put());
  if (SUCCEEDED(hr)) hr = stdole->GetTypeInfoOfGuid(IID_IDispatch, dispatch.Put());
  if (SUCCEEDED(hr)) hr = type->AddRefTypeInfo(dispatch.Get(), &base);
  if (SUCCEEDED(hr)) hr = type->AddImplType(0, base);
  if (FAILED(hr)) return failed("deriving from IDispatch", hr);
  type->SetTypeFlags(kind == TKIND_DISPATCH ? TYPEFLAG_FDISPATCHABLE : TYPEFLAG_FOLEAUTOMATION);

  const bool vtable = kind == TKIND_INTERFACE;
  for (UINT i = 0; i < members.size(); ++i) {
    const Decl& m = members[i];
    TYPEDESC value{}, pointer{};
    value.vt = m.type;
    pointer.vt = VT_PTR;
    pointer.lptdesc = &value;
    ELEMDESC param{};
    FUNCDESC f{};
    f.memid = m.id;
    f.funckind = vtable ? FUNC_PUREVIRTUAL : FUNC_DISPATCH;
    f.invkind = m.invkind;
    f.callconv = CC_STDCALL;
    f.elemdescFunc.tdesc.vt = vtable ? VT_HRESULT : VT_VOID;
    if (m.invkind == kPut || m.invkind == kPutRef) {
      param.tdesc = m.byRef ? pointer : value;
      param.paramdesc.wParamFlags = PARAMFLAG_FIN;
      f.cParams = 1;
    } else if (m.invkind == kGet && vtable) {
      param.tdesc = pointer;
      param.paramdesc.wParamFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
      f.cParams = 1;
    } else if (m.invkind == kGet) {
      f.elemdescFunc.tdesc = value;
    }
    f.lprgelemdescParam = f.cParams != 0 ? &param : nullptr;
    if (hr = type->AddFuncDesc(i, &f); FAILED(hr)) return failed("AddFuncDesc", hr);
    LPOLESTR names[] = {const_cast<LPOLESTR>(m.name), const_cast<LPOLESTR>(L"value")};
    // A put's value has no name of its own.
    const UINT named = m.invkind == kPut || m.invkind == kPutRef ? 1 : static_cast<UINT>(f.cParams) + 1;
    if (hr = type->SetFuncAndParamNames(i, names, named); FAILED(hr)) {
      return failed("SetFuncAndParamNames", hr);
    }
  }
  if (hr = type->LayOut(); FAILED(hr)) return failed("LayOut", hr);
  if (hr = type->QueryInterface(IID_ITypeInfo, out.info.PutVoid()); FAILED(hr)) return failed("ITypeInfo", hr);
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- recording host objects

using Log = std::vector<std::string>;

std::string Value(const VARIANT& v) {
  const VARTYPE base = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
  const bool byRef = (v.vt & VT_BYREF) != 0;
  const std::string star = byRef ? "* " : " ";
  switch (base) {
    case VT_BSTR: return "BSTR" + star + FromBstr(byRef ? *v.pbstrVal : v.bstrVal);
    case VT_I2: return "I2" + star + std::to_string(byRef ? *v.piVal : v.iVal);
    case VT_I4: return "I4" + star + std::to_string(byRef ? *v.plVal : v.lVal);
    case VT_BOOL: return "BOOL" + star + std::to_string(byRef ? *v.pboolVal : v.boolVal);
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      IUnknown* object = base == VT_DISPATCH ? (byRef ? *v.ppdispVal : v.pdispVal) : (byRef ? *v.ppunkVal : v.punkVal);
      ComPtr<IDMXCTool> tool;
      const bool isTool = object != nullptr && SUCCEEDED(object->QueryInterface(IID_IDMXCTool, tool.PutVoid()));
      return std::string(base == VT_DISPATCH ? "DISPATCH" : "UNKNOWN") + star + (isTool ? "window" : "object");
    }
    default: return "vt " + std::to_string(v.vt);
  }
}

std::string Call(const char* who, DISPID id, WORD flags, const DISPPARAMS* p) {
  std::string line = who;
  switch (flags) {
    case DISPATCH_METHOD: line += "call "; break;
    case DISPATCH_PROPERTYGET: line += "get "; break;
    case DISPATCH_PROPERTYPUT: line += "put "; break;
    case DISPATCH_PROPERTYPUTREF: line += "putref "; break;
    default: line += "flags " + std::to_string(flags) + " "; break;
  }
  line += Hex(id);
  if (p == nullptr) return line + " (no parameters)";
  const bool put = flags == DISPATCH_PROPERTYPUT || flags == DISPATCH_PROPERTYPUTREF;
  const bool named = p->cNamedArgs == 1 && p->rgdispidNamedArgs != nullptr &&
                     p->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
  if (put != named || (!put && p->cNamedArgs != 0)) line += " (named " + std::to_string(p->cNamedArgs) + ")";
  for (UINT i = p->cArgs; i-- > 0;) {
    line += ' ';
    line += Value(p->rgvarg[i]);
  }
  return line;
}

// A call through any vtable slot past IDispatch's ends the program: with its arguments unknown
// it cannot even return safely.
[[noreturn]] void Stray(int slot) {
  std::printf("[  FAILED  ] the plug-in called vtable slot %d of a host object\n", slot);
  std::fflush(stdout);
  ExitProcess(3);
}

// IDispatch and forty more slots, each a stray call.
struct DispatchWithSlots : IDispatch {
#define TAMBORIL_SLOT(n) virtual void STDMETHODCALLTYPE Slot##n() { Stray(n); }
  TAMBORIL_SLOT(7) TAMBORIL_SLOT(8) TAMBORIL_SLOT(9) TAMBORIL_SLOT(10) TAMBORIL_SLOT(11) TAMBORIL_SLOT(12)
  TAMBORIL_SLOT(13) TAMBORIL_SLOT(14) TAMBORIL_SLOT(15) TAMBORIL_SLOT(16) TAMBORIL_SLOT(17) TAMBORIL_SLOT(18)
  TAMBORIL_SLOT(19) TAMBORIL_SLOT(20) TAMBORIL_SLOT(21) TAMBORIL_SLOT(22) TAMBORIL_SLOT(23) TAMBORIL_SLOT(24)
  TAMBORIL_SLOT(25) TAMBORIL_SLOT(26) TAMBORIL_SLOT(27) TAMBORIL_SLOT(28) TAMBORIL_SLOT(29) TAMBORIL_SLOT(30)
  TAMBORIL_SLOT(31) TAMBORIL_SLOT(32) TAMBORIL_SLOT(33) TAMBORIL_SLOT(34) TAMBORIL_SLOT(35) TAMBORIL_SLOT(36)
  TAMBORIL_SLOT(37) TAMBORIL_SLOT(38) TAMBORIL_SLOT(39) TAMBORIL_SLOT(40) TAMBORIL_SLOT(41) TAMBORIL_SLOT(42)
  TAMBORIL_SLOT(43) TAMBORIL_SLOT(44) TAMBORIL_SLOT(45) TAMBORIL_SLOT(46)
#undef TAMBORIL_SLOT
};

// Reference counting and QueryInterface for a recording object: it answers for IUnknown,
// IDispatch and `also`.
class Recording : public DispatchWithSlots {
 public:
  Recording(Log& log, const IID& also) : log_(log), also_(also) {}
  virtual ~Recording() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != also_) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  Log& log_;

 private:
  IID also_;
  long refs_ = 1;
};

// The collection: Add found by name, every call recorded.
class RecordingItems final : public Recording {
 public:
  static constexpr DISPID kAdd = 0x4242;
  explicit RecordingItems(Log& log) : Recording(log, IID_IDispatch) {}
  STDMETHODIMP GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return TYPE_E_ELEMENTNOTFOUND; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    log_.push_back("items names " + FromWide(names[0]) + (count != 1 ? " and more" : ""));
    if (count != 1 || lstrcmpiW(names[0], L"Add") != 0) return DISP_E_UNKNOWNNAME;
    ids[0] = kAdd;
    return S_OK;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    log_.push_back(Call("items ", id, flags, params));
    return S_OK;
  }
};

// The module-information object: describes itself by `info` (or not at all when null), gives
// the collection at `collection`, and raises an exception at the put of `failAt`.
class RecordingModuleInfo final : public Recording {
 public:
  RecordingModuleInfo(Log& log, ComPtr<ITypeInfo> info, DISPID collection, DISPID failAt = DISPID_UNKNOWN)
      : Recording(log, IID_IDMXCModuleInfo), info_(std::move(info)), collection_(collection), failAt_(failAt) {}

  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = info_ ? 1 : 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    *out = nullptr;
    if (index != 0 || !info_) return TYPE_E_ELEMENTNOTFOUND;
    *out = ComPtr<ITypeInfo>(info_).Detach();
    return S_OK;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID*) override {
    log_.push_back("names " + FromWide(names[0]));
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT*) override {
    log_.push_back(Call("", id, flags, params));
    if (id == failAt_ && exception != nullptr) {
      *exception = EXCEPINFO{};
      exception->scode = E_ACCESSDENIED;
      exception->bstrDescription = SysAllocString(L"locked while the show runs");
      return DISP_E_EXCEPTION;
    }
    if (id == collection_ && flags == DISPATCH_PROPERTYGET && result != nullptr) {
      VariantInit(result);
      result->vt = VT_DISPATCH;
      result->pdispVal = new RecordingItems(log_);
    }
    return S_OK;
  }

 private:
  ComPtr<ITypeInfo> info_;
  DISPID collection_;
  DISPID failAt_;
};

// ---------------------------------------------------------------- the plug-in

// The host's module-information class, served in this process: each creation hands out `next`.
class ModuleInfoFactory final : public UnknownImpl<false, IClassFactory> {
 public:
  ComPtr<IDispatch> next;
  int created = 0;
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (!next) return E_UNEXPECTED;
    ++created;
    return next->QueryInterface(riid, out);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

class ModuleInfo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    ASSERT_EQ(standin::RegisterHostLibrary(g_hostLibrary), S_OK) << "the stand-in host library registers";
    CreateDirectoryW(g_work.c_str(), nullptr);
    const std::wstring copy = g_work + L"\\Tamboril.dll";
    ASSERT_TRUE(CopyFileW(g_dll.c_str(), copy.c_str(), FALSE)) << "copying the plug-in: " << GetLastError();
    HMODULE dll = LoadLibraryW(copy.c_str());
    ASSERT_NE(dll, nullptr) << "loading the plug-in: " << GetLastError();
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    ASSERT_NE(get, nullptr);
    ComPtr<IClassFactory> plugins;
    ASSERT_EQ(get(CLSID_clsDMXCPlugIn, IID_IClassFactory, plugins.PutVoid()), S_OK);
    ASSERT_EQ(plugins->CreateInstance(nullptr, IID_IDMXCModule, module_.PutVoid()), S_OK);
  }
  static void TearDownTestSuite() { module_.Reset(); }

  void SetUp() override {
    ASSERT_TRUE(module_);
    factory_ = ComPtr<ModuleInfoFactory>::Attach(new ModuleInfoFactory());
    ASSERT_EQ(CoRegisterClassObject(CLSID_clsModuleInfo, factory_.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_), S_OK);
  }
  void TearDown() override { CoRevokeClassObject(cookie_); }

  // ModuleInfo with `object` as the host's new module-information object; its HRESULT, and
  // the description of its failure.
  HRESULT Run(IDispatch* object, ComPtr<IDMXCModuleInfo>& info, std::string& failure) {
    factory_->next = ComPtr<IDispatch>(object);
    factory_->created = 0;
    const HRESULT hr = module_->get_ModuleInfo(info.Put());
    failure = FAILED(hr) ? TakeErrorDescription() : std::string();
    factory_->next.Reset();
    EXPECT_EQ(factory_->created, 1) << "one module-information object per call";
    return hr;
  }

  static inline ComPtr<IDMXCModule> module_;
  ComPtr<ModuleInfoFactory> factory_;
  DWORD cookie_ = 0;
};

Log Written(const std::vector<std::string>& puts, const std::string& collection) {
  Log log = puts;
  log.push_back("get " + collection);
  log.push_back("items names Add");
  for (const char* item : {"3", "15", "9"}) log.push_back("items call " + Hex(RecordingItems::kAdd) + " I4 " + item);
  return log;
}

TEST_F(ModuleInfo, ValuesLandInTheDeclaredPropertiesAndNothingElseIsCalled) {
  const Log want = Written({"put 0x00000301 BSTR {65e182ad-c0c7-4304-af50-8e4efabdd899}",
                            "put 0x00000302 BSTR Tamboril",
                            "put 0x00000303 BSTR Tamboril Plugin",
                            "put 0x00000304 BSTR* Vellisar",
                            "put 0x00000205 I2 0",
                            "put 0x00000104 BOOL -1",
                            "put 0x00000103 I4 2",
                            "put 0x00000050 BSTR frmTamboril",
                            "putref 0x00000007 DISPATCH window",
                            "put 0x0000040A BOOL -1",
                            "put 0x0000040B I4 0",
                            "put 0x0000040C I2 -1",
                            "put 0x0000040D BOOL -1"},
                           Hex(kOtherCollection));
  for (TYPEKIND kind : {TKIND_INTERFACE, TKIND_DISPATCH}) {
    SCOPED_TRACE(kind == TKIND_INTERFACE ? "a vtable interface" : "a dispinterface");
    Declared declared;
    ASSERT_TRUE(Declare(kind, kOtherOrder, declared));
    Log log;
    auto object = ComPtr<RecordingModuleInfo>::Attach(new RecordingModuleInfo(log, declared.info, kOtherCollection));
    ComPtr<IDMXCModuleInfo> info;
    std::string failure;
    ASSERT_EQ(Run(object.Get(), info, failure), S_OK) << failure;
    EXPECT_EQ(static_cast<IUnknown*>(info.Get()), static_cast<IUnknown*>(static_cast<IDispatch*>(object.Get())))
        << "the host's own object is handed back";
    EXPECT_EQ(log, want);
  }
}

// With no type information of its own, the object is written as the registered host library
// declares the module-information interface.
TEST_F(ModuleInfo, AnObjectWithoutTypeInformationIsWrittenAsTheHostLibraryDeclaresIt) {
  Log log;
  auto object = ComPtr<RecordingModuleInfo>::Attach(new RecordingModuleInfo(log, nullptr, 0x6803000E));
  ComPtr<IDMXCModuleInfo> info;
  std::string failure;
  ASSERT_EQ(Run(object.Get(), info, failure), S_OK) << failure;
  EXPECT_EQ(log, Written({"put 0x68030001 BSTR {65e182ad-c0c7-4304-af50-8e4efabdd899}",
                          "put 0x68030002 BSTR Tamboril",
                          "put 0x68030003 BSTR Tamboril Plugin",
                          "put 0x68030004 BSTR Vellisar",
                          "put 0x68030005 I4 0",
                          "put 0x68030006 I4 -1",
                          "put 0x68030007 I4 2",
                          "put 0x68030008 BSTR frmTamboril",
                          "putref 0x68030009 DISPATCH window",
                          "put 0x6803000A I4 -1",
                          "put 0x6803000B I4 0",
                          "put 0x6803000C I4 -1",
                          "put 0x6803000D I4 -1"},
                         "0x6803000E"));
}

TEST_F(ModuleInfo, AnObjectDeclaredNowhereIsRefusedWithoutACall) {
  ASSERT_EQ(UnRegisterTypeLib(LIBID_DMXCTypeLib, kHostLibMajor, kHostLibMinor, 0, SYS_WIN32), S_OK);
  Log log;
  auto object = ComPtr<RecordingModuleInfo>::Attach(new RecordingModuleInfo(log, nullptr, 0x6803000E));
  ComPtr<IDMXCModuleInfo> info;
  std::string failure;
  const HRESULT hr = Run(object.Get(), info, failure);
  ASSERT_EQ(standin::RegisterHostLibrary(g_hostLibrary), S_OK) << "the host library registered again";
  EXPECT_TRUE(FAILED(hr)) << Hex(hr);
  EXPECT_FALSE(info);
  EXPECT_NE(failure.find("declared neither by its type information nor by a registered DMXCTypeLib"),
            std::string::npos) << failure;
  EXPECT_TRUE(log.empty()) << log.front();
}

std::vector<Decl> Changed(std::vector<Decl> members, MEMBERID id, INVOKEKIND invkind, Decl to) {
  for (Decl& m : members) {
    if (m.id == id && m.invkind == invkind) m = to;
  }
  return members;
}
std::vector<Decl> Without(std::vector<Decl> members, std::initializer_list<MEMBERID> ids) {
  std::erase_if(members, [&](const Decl& m) { return std::find(ids.begin(), ids.end(), m.id) != ids.end(); });
  return members;
}

TEST_F(ModuleInfo, ADeclarationOfTheWrongShapeIsRefusedWithoutACall) {
  const struct {
    const char* name;
    std::vector<Decl> members;
    const char* says;
  } cases[] = {
      {"twelve settable properties, the thirteenth read-only",
       Without(Changed(kOtherOrder, 0x40D, kPut, {L"Enabled", 0x40D, kGet, VT_BOOL}), {0x78}),
       "declares 12 settable properties, not 13"},
      {"a ninth that takes a text",
       Changed(kOtherOrder, 0x7, kPutRef, {L"Window", 0x7, kPut, VT_BSTR}),
       "settable property 9 (0x00000007) that takes no object"},
      {"no collection after the thirteenth", Without(kOtherOrder, {0x77, 0x78}),
       "declares no property after settable property 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Declared declared;
    ASSERT_TRUE(Declare(TKIND_INTERFACE, c.members, declared));
    Log log;
    auto object = ComPtr<RecordingModuleInfo>::Attach(new RecordingModuleInfo(log, declared.info, kOtherCollection));
    ComPtr<IDMXCModuleInfo> info;
    std::string failure;
    EXPECT_EQ(Run(object.Get(), info, failure), E_FAIL);
    EXPECT_FALSE(info);
    EXPECT_NE(failure.find(c.says), std::string::npos) << failure;
    EXPECT_TRUE(log.empty()) << log.front();
  }
}

// An exception the host raises in a put is the host's failure, with its text, and the writes
// end there.
TEST_F(ModuleInfo, TheHostsExceptionEndsTheWrites) {
  Declared declared;
  ASSERT_TRUE(Declare(TKIND_INTERFACE, kOtherOrder, declared));
  Log log;
  auto object =
      ComPtr<RecordingModuleInfo>::Attach(new RecordingModuleInfo(log, declared.info, kOtherCollection, 0x104));
  ComPtr<IDMXCModuleInfo> info;
  std::string failure;
  EXPECT_EQ(Run(object.Get(), info, failure), E_ACCESSDENIED);
  EXPECT_FALSE(info);
  EXPECT_NE(failure.find("item 6 (Shown, 0x00000104)"), std::string::npos) << failure;
  EXPECT_NE(failure.find("locked while the show runs"), std::string::npos) << failure;
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log.back(), "put 0x00000104 BOOL -1");
}

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: tamboril-moduleinfotest [gtest flags] <Tamboril.dll> <DMXCTypeLib.dll> <work folder>\n");
    return 2;
  }
  g_dll = Wide(argv[1]);
  g_hostLibrary = Wide(argv[2]);
  g_work = Wide(argv[3]);
  return RUN_ALL_TESTS();
}
