// tamboril-wintest.exe: checks of Tamboril.dll that need Windows itself, run under Wine by
// wine_tests.py. Each mode prints one "FAIL: ..." line per failed check and ends with
// "ok N checks" or "failed N of M checks" (exit code 1).
//   resources <dll>        the type library read back, the 20-byte resource, the version
//   com                    every member of the plug-in class and its edge cases through COM (the plug-in and the
//                          stand-in host library must be registered)
//   idle                   runs until its standard input ends (keeps Wine's server warm)
//   reghost <DMXCTypeLib.dll>  registers the stand-in host library (exit code 0 on success)
//   window                 the real window: styles, controls' rectangles, fonts; then waits
//                          for a line on standard input (the screenshot is taken meanwhile)
//   socket-contract        Win32UdpSocket against the socket contract (tests/contract)
//   files-contract         Win32FileSystem against the file contract (tests/contract), in a
//                          folder named in Cyrillic with the euro sign
//   files-save <path> <bytes file> <rounds> [killed]   a helper process of files-contract:
//                          saves `rounds` times, or once and is killed before the rename
//   unreghost              unregisters the host library DMXCTypeLib 2.5 (exit code 0 when it is gone)
//   locale                 prints "acp <ANSI code page>" and "decimal <the plug-in's separator>"
#include "platform/win32/WinApi.h"

#include <commctrl.h>
#include <ws2tcpip.h>

#include <aclapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/win32/HostObjects.h"
#include "platform/win32/ControlIds.h"
#include "platform/win32/MessageWindow.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32System.h"
#include "platform/win32/Win32UdpSocket.h"
#include "platform/win32/com/Automation.h"
#include "platform/win32/com/ComBase.h"
#include "platform/win32/com/SystemCalls.h"
#include "platform/win32/com/Tamboril_h.h"
#include "tests/contract/FileSystemContract.h"
#include "tests/contract/UdpSocketContract.h"

using namespace tamboril::win32;

namespace {

int g_checks = 0, g_failed = 0;
void Check(bool ok, const std::string& what) {
  ++g_checks;
  if (!ok) {
    ++g_failed;
    std::printf("FAIL: %s\n", what.c_str());
    std::fflush(stdout);
  }
}
template <class A, class B>
void CheckEq(const A& got, const B& want, const std::string& what) {
  Check(got == want, what);
}
std::string Hex(HRESULT hr) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08lX", static_cast<unsigned long>(hr));
  return t;
}
int Finish() {
  if (g_failed == 0) std::printf("ok %d checks\n", g_checks);
  else std::printf("failed %d of %d checks\n", g_failed, g_checks);
  return g_failed == 0 ? 0 : 1;
}

std::wstring Wide(const char* s) {
  std::wstring w;
  while (*s) w += static_cast<wchar_t>(static_cast<unsigned char>(*s++));
  return w;
}

// Pumps messages until `done` holds, for at most `limitMs`; whether it came to hold. The
// limit only bounds a broken build: a passing run waits for exactly what it needs.
template <class F>
bool PumpUntil(F done, DWORD limitMs = 10000) {
  const DWORD end = GetTickCount() + limitMs;
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (done()) return true;
    if (static_cast<LONG>(end - GetTickCount()) <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void Pump(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  while (static_cast<LONG>(end - GetTickCount()) > 0) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// ---------------------------------------------------------------- resources
int Resources(const char* dllPath) {
  const std::wstring path = Wide(dllPath);
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.Put());
  Check(SUCCEEDED(hr), "LoadTypeLibEx of the DLL: " + Hex(hr));
  if (FAILED(hr)) return Finish();
  TLIBATTR* la = nullptr;
  lib->GetLibAttr(&la);
  Check(IsEqualGUID(la->guid, LIBID_Tamboril), "the LIBID");
  Check(la->wMajorVerNum == 1 && la->wMinorVerNum == 0, "library version 1.0");
  Check(la->lcid == 0, "locale neutral");
  Check(la->syskind == SYS_WIN32, "32-bit Windows");
  lib->ReleaseTLibAttr(la);
  BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
  lib->GetDocumentation(-1, &name, &doc, nullptr, &helpFile);
  CheckEq(FromBstr(name), std::string("Tamboril"), "library name");
  CheckEq(FromBstr(doc), std::string("Tamborilplugin"), "help string");
  Check(helpFile == nullptr || SysStringLen(helpFile) == 0, "no help file");
  SysFreeString(name); SysFreeString(doc); SysFreeString(helpFile);
  // Only its own two types: the host's interfaces are referred to, not copied.
  CheckEq(lib->GetTypeInfoCount(), 2u, "the library holds _clsDMXCPlugIn and clsDMXCPlugIn only");
  ComPtr<ITypeInfo> copy;
  Check(FAILED(lib->GetTypeInfoOfGuid(IID_IDMXCPlugin, copy.Put())), "IDMXCPlugin is not copied in");
  Check(FAILED(lib->GetTypeInfoOfGuid(IID_IDMXCModule, copy.Put())), "IDMXCModule is not copied in");

  ComPtr<ITypeInfo> itf;
  hr = lib->GetTypeInfoOfGuid(IID__clsDMXCPlugIn, itf.Put());
  Check(SUCCEEDED(hr), "_clsDMXCPlugIn is in the library");
  if (SUCCEEDED(hr)) {
    TYPEATTR* a = nullptr;
    itf->GetTypeAttr(&a);
    CheckEq(a->typekind, TKIND_DISPATCH, "_clsDMXCPlugIn is dispatchable");
    const WORD want = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
    Check((a->wTypeFlags & want) == want, "_clsDMXCPlugIn hidden, dual, not extensible: flags " +
                                              std::to_string(a->wTypeFlags));
    Check(a->wMajorVerNum == 1 && a->wMinorVerNum == 0, "_clsDMXCPlugIn version 1.0");
    itf->ReleaseTypeAttr(a);
    ComPtr<ITypeInfo> vt;
    VtableTypeInfo(lib.Get(), IID__clsDMXCPlugIn, vt.Put());
    TYPEATTR* va = nullptr;
    if (vt && SUCCEEDED(vt->GetTypeAttr(&va))) {
      CheckEq(va->cFuncs, 1, "_clsDMXCPlugIn has one member of its own");
      // Wine keeps "oleautomation" on the vtable half of a dual interface.
      Check((va->wTypeFlags & TYPEFLAG_FOLEAUTOMATION) != 0, "_clsDMXCPlugIn is Automation-compatible: flags " +
                                                                 std::to_string(va->wTypeFlags));
      vt->ReleaseTypeAttr(va);
      FUNCDESC* fd = nullptr;
      if (SUCCEEDED(vt->GetFuncDesc(0, &fd))) {
        CheckEq(fd->memid, 0x68030002, "PluginName's dispatch identifier");
        CheckEq(fd->invkind, INVOKE_PROPERTYGET, "PluginName is a read-only property");
        Check(fd->cParams == 1 && fd->lprgelemdescParam[0].tdesc.vt == VT_PTR &&
                  fd->lprgelemdescParam[0].tdesc.lptdesc->vt == VT_BSTR, "PluginName is a string");
        vt->ReleaseFuncDesc(fd);
      }
      BSTR n = nullptr;
      vt->GetDocumentation(0x68030002, &n, nullptr, nullptr, nullptr);
      CheckEq(FromBstr(n), std::string("PluginName"), "the member's name");
      SysFreeString(n);
      // Its base is stdole's IDispatch.
      HREFTYPE base = 0;
      ComPtr<ITypeInfo> baseInfo;
      ComPtr<ITypeLib> baseLib;
      UINT index = 0;
      if (SUCCEEDED(vt->GetRefTypeOfImplType(0, &base)) && SUCCEEDED(vt->GetRefTypeInfo(base, baseInfo.Put())) &&
          SUCCEEDED(baseInfo->GetContainingTypeLib(baseLib.Put(), &index))) {
        TLIBATTR* ba = nullptr;
        baseLib->GetLibAttr(&ba);
        const GUID stdole = {0x00020430, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
        Check(IsEqualGUID(ba->guid, stdole), "_clsDMXCPlugIn derives from stdole2's IDispatch");
        baseLib->ReleaseTLibAttr(ba);
      } else {
        Check(false, "_clsDMXCPlugIn has a base interface");
      }
    }
  }

  ComPtr<ITypeInfo> cls;
  hr = lib->GetTypeInfoOfGuid(CLSID_clsDMXCPlugIn, cls.Put());
  Check(SUCCEEDED(hr), "clsDMXCPlugIn is in the library");
  if (SUCCEEDED(hr)) {
    TYPEATTR* a = nullptr;
    cls->GetTypeAttr(&a);
    CheckEq(a->typekind, TKIND_COCLASS, "clsDMXCPlugIn is a coclass");
    Check((a->wTypeFlags & TYPEFLAG_FCANCREATE) != 0, "clsDMXCPlugIn is creatable");
    Check(a->wMajorVerNum == 1 && a->wMinorVerNum == 0, "clsDMXCPlugIn version 1.0");
    CheckEq(a->cImplTypes, 3, "clsDMXCPlugIn implements three interfaces");
    const UINT impls = a->cImplTypes;
    cls->ReleaseTypeAttr(a);
    const IID order[] = {IID__clsDMXCPlugIn, IID_IDMXCModule, IID_IDMXCPlugin};
    const char* names[] = {"_clsDMXCPlugIn", "IDMXCModule", "IDMXCPlugin"};
    for (UINT j = 0; j < impls && j < 3; ++j) {
      HREFTYPE ref = 0;
      ComPtr<ITypeInfo> impl;
      hr = cls->GetRefTypeOfImplType(j, &ref);
      if (SUCCEEDED(hr)) hr = cls->GetRefTypeInfo(ref, impl.Put());
      Check(SUCCEEDED(hr), std::string("implemented interface ") + names[j] + " resolves: " + Hex(hr));
      if (FAILED(hr)) continue;
      TYPEATTR* ia = nullptr;
      impl->GetTypeAttr(&ia);
      Check(IsEqualGUID(ia->guid, order[j]), std::string("interface ") + std::to_string(j) + " is " + names[j]);
      impl->ReleaseTypeAttr(ia);
      INT flags = 0;
      cls->GetImplTypeFlags(j, &flags);
      Check(j == 0 ? (flags & IMPLTYPEFLAG_FDEFAULT) != 0 : (flags & IMPLTYPEFLAG_FDEFAULT) == 0,
            std::string(names[j]) + (j == 0 ? " is the default" : " is not the default"));
      ComPtr<ITypeLib> home;
      UINT index = 0;
      if (SUCCEEDED(impl->GetContainingTypeLib(home.Put(), &index))) {
        TLIBATTR* ha = nullptr;
        home->GetLibAttr(&ha);
        if (j == 0) {
          Check(IsEqualGUID(ha->guid, LIBID_Tamboril), "_clsDMXCPlugIn is the library's own");
        } else {
          Check(IsEqualGUID(ha->guid, LIBID_DMXCTypeLib) && ha->wMajorVerNum == 2 && ha->wMinorVerNum == 5,
                std::string(names[j]) + " is referred to in DMXCTypeLib 2.5");
        }
        home->ReleaseTLibAttr(ha);
      }
    }
  }

  HMODULE dll = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  Check(dll != nullptr, "the DLL loads as data");
  HRSRC res = dll ? FindResourceA(dll, MAKEINTRESOURCEA(1), "_IID_CLSDMXCPLUGIN") : nullptr;
  Check(res != nullptr, "resource _IID_CLSDMXCPLUGIN 1 exists");
  if (res != nullptr) {
    CheckEq(SizeofResource(dll, res), 20ul, "it holds 20 bytes");
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(dll, res)));
    const unsigned char want[20] = {0x10, 0, 0, 0, 0x6B, 0xD3, 0xF6, 0x47, 0x6D, 0xA8, 0xC8, 0x41,
                                    0xB2, 0x2B, 0xFF, 0xCB, 0x5C, 0x52, 0x17, 0xBC};
    Check(bytes && std::memcmp(bytes, want, 20) == 0, "the count 16 and the IID of _clsDMXCPlugIn");
  }
  Check(dll && FindResourceA(dll, MAKEINTRESOURCEA(1), "TYPELIB") != nullptr, "resource TYPELIB 1 exists");
  if (dll) FreeLibrary(dll);

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(dllPath, &ignored);
  std::vector<char> info(size);
  Check(size > 0 && GetFileVersionInfoA(dllPath, 0, size, info.data()), "the version resource");
  if (size > 0) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
      Check(fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 127, "file version 1.0.0.127");
      Check(fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 127, "product version 1.0.0.127");
      CheckEq(fixed->dwFileType, static_cast<DWORD>(VFT_DLL), "file type DLL");
      CheckEq(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32), "operating system 32-bit Windows");
    } else {
      Check(false, "the fixed version information");
    }
    WORD* translation = nullptr;
    if (VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len) &&
        len >= 4) {
      Check(translation[0] == 0x0407 && translation[1] == 1200, "translation 0x0407, code page 1200");
    } else {
      Check(false, "the translation");
    }
    const char* strings[][2] = {{"ProductName", "Tamboril"}, {"InternalName", "Tamboril"},
                                {"OriginalFilename", "Tamboril.dll"}, {"FileVersion", "1.00.0127"},
                                {"ProductVersion", "1.00.0127"}, {"OLESelfRegister", ""}};
    for (auto& s : strings) {
      char* value = nullptr;
      const std::string key = std::string("\\StringFileInfo\\040704B0\\") + s[0];
      const bool found = VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &len);
      Check(found, std::string("version string ") + s[0] + " exists");
      if (found) CheckEq(std::string(value != nullptr && len > 0 ? value : ""), std::string(s[1]),
                         std::string("version string ") + s[0]);
    }
  }
  return Finish();
}

// ---------------------------------------------------------------- com
struct Lines {
  std::vector<std::string> all;
  void operator()(const std::string& l) { all.push_back(l); }
};

// Whether this process can bind UDP port 10002 now (the plug-in does not hold it).
bool PortFree() {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(10002);
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  closesocket(s);
  return ok;
}

SOCKET HoldPort() {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(10002);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

// A bundle holding "/Traktor.Deck0.Beat" with the float 1.
void SendDeck0Beat() {
  std::string d("#bundle\0", 8);
  d += std::string(7, '\0') + '\x01';
  d += std::string("\0\0\0\x20", 4);
  d += std::string("/Traktor.Deck0.Beat\0\0\0\0,f\0\0\x3f\x80\0\0", 32);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(10002);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(s, d.data(), static_cast<int>(d.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  closesocket(s);
}

// The tempo gate is open once Timer1 has stopped (it runs while the gate is closed), as the
// window object says late-bound.
bool GateOpen(IDispatch* window) {
  VARIANT v;
  VariantInit(&v);
  DISPID id = 0;
  LPOLESTR n[] = {const_cast<LPOLESTR>(L"Timer1Enabled")};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return window != nullptr && SUCCEEDED(window->GetIDsOfNames(IID_NULL, n, 1, 0, &id)) &&
         SUCCEEDED(window->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)) &&
         v.vt == VT_BOOL && v.boolVal == VARIANT_FALSE;
}

using CanUnload = HRESULT(STDAPICALLTYPE*)();

int Com() {
  Lines moduleLines;
  standin::ModuleInfoClass moduleClass([&](const std::string& l) { moduleLines(l); });
  Check(SUCCEEDED(moduleClass.registered()), "the module-information class is served");

  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Tamboril.clsDMXCPlugIn", &clsid);
  Check(SUCCEEDED(hr) && IsEqualGUID(clsid, CLSID_clsDMXCPlugIn), "the ProgID names the CLSID");

  // The unload test, on the very module COM loaded.
  ComPtr<IClassFactory> factory;
  hr = CoGetClassObject(CLSID_clsDMXCPlugIn, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid());
  Check(SUCCEEDED(hr), "the class factory: " + Hex(hr));
  if (FAILED(hr)) return Finish();
  wchar_t dllPath[MAX_PATH] = {};
  DWORD pathSize = sizeof dllPath;
  RegGetValueW(HKEY_CLASSES_ROOT, L"CLSID\\{C54C69AB-F5A6-436B-8101-1B731B7F290D}\\InprocServer32", nullptr,
               RRF_RT_REG_SZ, nullptr, dllPath, &pathSize);
  HMODULE dll = GetModuleHandleW(dllPath);
  Check(dll != nullptr, "COM loaded the registered DLL");
  auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  Check(canUnload != nullptr, "DllCanUnloadNow is exported");
  if (canUnload == nullptr) return Finish();
  CheckEq(canUnload(), S_OK, "nothing alive: the DLL may unload");
  factory->LockServer(TRUE);
  CheckEq(canUnload(), S_FALSE, "a lock keeps the DLL");
  factory->LockServer(FALSE);
  CheckEq(canUnload(), S_OK, "the lock released: the DLL may unload");
  {
    ComPtr<IUnknown> object;
    factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid());
    CheckEq(canUnload(), S_FALSE, "a live object keeps the DLL");
    ComPtr<IUnknown> outer;
    CheckEq(factory->CreateInstance(object.Get(), IID_IUnknown, outer.PutVoid()), CLASS_E_NOAGGREGATION,
            "no aggregation");
  }
  CheckEq(canUnload(), S_OK, "the object released: the DLL may unload");

  ComPtr<IDMXCPlugin> plugin;
  hr = CoCreateInstance(CLSID_clsDMXCPlugIn, nullptr, CLSCTX_INPROC_SERVER, IID_IDMXCPlugin, plugin.PutVoid());
  Check(SUCCEEDED(hr), "CoCreateInstance: " + Hex(hr));
  if (FAILED(hr)) return Finish();
  ComPtr<_clsDMXCPlugIn> own;
  ComPtr<IDMXCModule> module;
  ComPtr<IDispatch> dispatch;
  ComPtr<IDMXCTool> notTool;
  Check(SUCCEEDED(plugin.As(own)), "answers for _clsDMXCPlugIn");
  Check(SUCCEEDED(plugin.As(module)), "answers for IDMXCModule");
  Check(SUCCEEDED(plugin.As(dispatch)), "answers for IDispatch");
  Check(FAILED(plugin.As(notTool)), "does not answer for IDMXCTool");

  BSTR name = nullptr;
  own->get_PluginName(&name);
  CheckEq(FromBstr(name), std::string("Tamboril Plugin"), "PluginName through _clsDMXCPlugIn");
  SysFreeString(name);
  name = nullptr;
  plugin->get_PluginName(&name);
  CheckEq(FromBstr(name), std::string("Tamboril Plugin"), "PluginName through IDMXCPlugin");
  SysFreeString(name);

  // Late bound, by name and by the host's dispatch identifiers.
  auto invoke = [&](DISPID id, WORD flags, VARIANT* result, DISPPARAMS* params = nullptr) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return dispatch->Invoke(id, IID_NULL, 0, flags, params ? params : &none, result, nullptr, nullptr);
  };
  {
    DISPID id = 0;
    LPOLESTR n[] = {const_cast<LPOLESTR>(L"PluginName")};
    hr = dispatch->GetIDsOfNames(IID_NULL, n, 1, 0, &id);
    Check(SUCCEEDED(hr) && id == 0x68030002, "GetIDsOfNames(PluginName) names the default interface's member");
    VARIANT v;
    VariantInit(&v);
    hr = invoke(0x68030002, DISPATCH_PROPERTYGET, &v);
    Check(SUCCEEDED(hr) && v.vt == VT_BSTR && FromBstr(v.bstrVal) == "Tamboril Plugin", "Invoke PluginName (default)");
    VariantClear(&v);
    hr = invoke(0x68030007, DISPATCH_PROPERTYGET, &v);
    Check(SUCCEEDED(hr) && v.vt == VT_BSTR && FromBstr(v.bstrVal) == "Tamboril Plugin", "Invoke PluginName (IDMXCPlugin)");
    VariantClear(&v);
    hr = invoke(0x60030009, DISPATCH_METHOD, &v);
    Check(SUCCEEDED(hr) && v.vt == VT_BOOL && v.boolVal == VARIANT_TRUE, "Invoke Enable gives True: " + Hex(hr));
    VariantClear(&v);
    hr = invoke(0x60030008, DISPATCH_METHOD, &v);
    Check(SUCCEEDED(hr) && v.vt == VT_BOOL && v.boolVal == VARIANT_FALSE, "Invoke Disable gives False");
    VariantClear(&v);
    VARIANTARG args[3];
    for (auto& a : args) { VariantInit(&a); a.vt = VT_I4; a.lVal = 77; }
    DISPPARAMS p{args, nullptr, 3, 0};
    hr = invoke(0x6003000C, DISPATCH_METHOD, &v, &p);
    Check(SUCCEEDED(hr) && v.vt == VT_I4 && v.lVal == 0, "Invoke MessageHandle gives 0: " + Hex(hr));
    VariantClear(&v);
  }

  VARIANT_BOOL b = 0;
  plugin->Enable(&b);
  CheckEq(b, VARIANT_TRUE, "Enable gives True");
  plugin->Disable(&b);
  CheckEq(b, VARIANT_FALSE, "Disable gives False");
  plugin->Configure(&b);
  CheckEq(b, VARIANT_FALSE, "Configure gives False");
  LONG l = 5;
  plugin->MessageHandle(1, -2, 0x7FFFFFFF, &l);
  CheckEq(l, 0L, "MessageHandle gives 0");

  // Term before any Init.
  b = 0;
  hr = plugin->Term(&b);
  Check(SUCCEEDED(hr) && b == VARIANT_TRUE, "Term before Init gives True");
  Check(PortFree(), "Term before Init leaves the port unbound");

  // ModuleInfo before Init: the window is handed over without starting.
  ComPtr<IDMXCModuleInfo> info1, info2;
  hr = module->get_ModuleInfo(info1.Put());
  Check(SUCCEEDED(hr) && info1, "ModuleInfo: " + Hex(hr));
  hr = module->get_ModuleInfo(info2.Put());
  Check(SUCCEEDED(hr) && info2, "a second ModuleInfo");
  Check(info1.Get() != info2.Get(), "two calls give two distinct objects");
  Check(PortFree(), "ModuleInfo before Init leaves the port unbound");
  auto& made = standin::ModuleInfo::made();
  CheckEq(made.size(), 2u, "each call made one module-information object");
  if (made.size() == 2) {
    std::vector<int> order;
    for (int i = 1; i <= 13; ++i) order.push_back(i);
    for (auto& m : made) {
      CheckEq(m->order(), order, "the thirteen items are written once each, in order");
      CheckEq(m->text(1), std::string("{65e182ad-c0c7-4304-af50-8e4efabdd899}"), "item 1");
      CheckEq(m->text(2), std::string("Tamboril"), "item 2");
      CheckEq(m->text(3), std::string("Tamboril Plugin"), "item 3");
      CheckEq(m->text(4), std::string("Vellisar"), "item 4");
      Check(m->number(5) == 0 && m->number(6) == -1 && m->number(7) == 2, "items 5 to 7");
      CheckEq(m->text(8), std::string("frmTamboril"), "item 8");
      Check(m->number(10) == -1 && m->number(11) == 0 && m->number(12) == -1 && m->number(13) == -1, "items 10 to 13");
      CheckEq(m->collection().items(), (std::vector<LONG>{3, 15, 9}), "the collection holds 3, 15, 9");
      Check(m->tool() != nullptr, "item 9 is an object");
    }
    Check(made[0]->tool() == made[1]->tool(), "both hold the same window object");
  }
  ComPtr<IDMXCTool> tool(made.empty() ? nullptr : made[0]->tool());
  if (tool) {
    VARIANT_BOOL ask = VARIANT_TRUE;
    Check(SUCCEEDED(tool->AskToSaveProjectData(&ask)) && ask == VARIANT_FALSE, "AskToSaveProjectData gives False");
    Check(SUCCEEDED(tool->ClearProjectData()) && SUCCEEDED(tool->LoadProjectData()) &&
              SUCCEEDED(tool->SaveProjectData()), "the project-data calls do nothing and succeed");
    Check(SUCCEEDED(tool->put_ViewMode(3)), "ViewMode takes a value");
    ComPtr<IDispatch> td;
    tool.As(td);
    DISPID id = 0;
    LPOLESTR n[] = {const_cast<LPOLESTR>(L"AskToSaveProjectData")};
    VARIANT v;
    VariantInit(&v);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    hr = td ? td->GetIDsOfNames(IID_NULL, n, 1, 0, &id) : E_POINTER;
    if (SUCCEEDED(hr)) hr = td->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &v, nullptr, nullptr);
    Check(SUCCEEDED(hr) && id == 0x60030004 && v.vt == VT_BOOL && v.boolVal == VARIANT_FALSE,
          "AskToSaveProjectData late bound: " + Hex(hr));
    Check(PortFree(), "the window object's calls start nothing");
  }
  CheckEq(moduleLines.all.size(), 26u, "each write was reported");

  // A failing write of the host ends ModuleInfo with the host's failure.
  standin::ModuleInfo::FailItem(5, E_ACCESSDENIED);
  ComPtr<IDMXCModuleInfo> failed;
  hr = module->get_ModuleInfo(failed.Put());
  CheckEq(hr, E_ACCESSDENIED, "a failed property write is the host's result");
  Check(!failed, "and no object is handed back");
  standin::ModuleInfo::FailItem(0, S_OK);
  Check(made.size() == 3 && made[2]->order() == (std::vector<int>{1, 2, 3, 4}), "the writes stopped at item 5");

  ComPtr<IDispatch> gateWindow;
  if (tool) tool.As(gateWindow);
  auto gateOpen = [&] { return GateOpen(gateWindow.Get()); };
  // A beat once the gate is open; true when `helper` then holds `calls` calls.
  auto beatReaches = [&](standin::RecordingHelper* helper, size_t calls) {
    Check(PumpUntil(gateOpen), "the gate opens with Timer1's first tick");
    SendDeck0Beat();
    return PumpUntil([&] { return helper->calls().size() >= calls; });
  };

  // Init with helper A, then a beat reaches A.
  auto* a = new standin::RecordingHelper(nullptr);
  auto* bHelper = new standin::RecordingHelper(nullptr);
  ComPtr<IDispatch> helperA = ComPtr<IDispatch>::Attach(a), helperB = ComPtr<IDispatch>::Attach(bHelper);
  IDispatch* arg = helperA.Get();
  b = 0;
  hr = plugin->Init(0, 0, &arg, &b);
  Check(SUCCEEDED(hr) && b == VARIANT_TRUE, "Init gives True: " + Hex(hr));
  Check(!PortFree(), "Init binds UDP port 10002");
  beatReaches(a, 2);
  CheckEq(a->calls(), (std::vector<std::string>{"host UserInteraction", "host Send 9 2 0"}),
          "a beat reaches the helper: UserInteraction, then Send 9 SYNC 0");
  CheckEq(a->sendTypes(), std::string("I4 I2 I2"), "Send's arguments are a 32-bit and two 16-bit integers");

  // A second Init with helper B: later beats go to B only.
  arg = helperB.Get();
  hr = plugin->Init(0, 0, &arg, &b);
  Check(SUCCEEDED(hr) && b == VARIANT_TRUE, "a second Init gives True");
  beatReaches(bHelper, 2);
  CheckEq(a->calls().size(), 2u, "the first helper gets nothing more");
  CheckEq(bHelper->calls().size(), 2u, "the new helper gets the beat");

  // Term closes the socket; Init while another program holds the port fails at the host.
  hr = plugin->Term(&b);
  Check(SUCCEEDED(hr) && b == VARIANT_TRUE, "Term gives True");
  Check(PortFree(), "Term closes the socket");
  SOCKET held = HoldPort();
  auto* c = new standin::RecordingHelper(nullptr);
  ComPtr<IDispatch> helperC = ComPtr<IDispatch>::Attach(c);
  arg = helperC.Get();
  b = VARIANT_TRUE;
  SetErrorInfo(0, nullptr);
  hr = plugin->Init(0, 0, &arg, &b);
  Check(FAILED(hr), "Init while the port is held fails: " + Hex(hr));
  ComPtr<IErrorInfo> error;
  std::string description;
  if (GetErrorInfo(0, error.Put()) == S_OK && error) {
    BSTR d = nullptr;
    error->GetDescription(&d);
    description = FromBstr(d);
    SysFreeString(d);
  }
  Check(description.find("Win32UdpSocket::Bind") != std::string::npos, "the failure names its origin: " + description);
  closesocket(held);
  // The failed Init kept helper C: a start-up by the button binds again, and beats reach C.
  ComPtr<IDispatch> windowObject;
  if (tool) tool.As(windowObject);
  VARIANT hv;
  VariantInit(&hv);
  DISPID hid = 0;
  LPOLESTR hn[] = {const_cast<LPOLESTR>(L"hWnd")};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (windowObject && SUCCEEDED(windowObject->GetIDsOfNames(IID_NULL, hn, 1, 0, &hid))) {
    windowObject->Invoke(hid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &hv, nullptr, nullptr);
  }
  HWND frm = hv.vt == VT_I4 ? reinterpret_cast<HWND>(static_cast<INT_PTR>(hv.lVal)) : nullptr;
  Check(frm != nullptr && IsWindow(frm), "the window object gives its window");
  if (frm != nullptr) {
    SendMessageA(GetDlgItem(frm, kIdCommand1), BM_CLICK, 0, 0);
    Check(!PortFree(), "ReInit binds the port again");
    beatReaches(c, 2);
    CheckEq(c->calls().size(), 2u, "beats reach the helper of the failed Init");
    CheckEq(bHelper->calls().size(), 2u, "and not the one before it");
  }
  hr = plugin->Term(&b);
  Check(SUCCEEDED(hr) && b == VARIANT_TRUE, "the last Term gives True");
  Check(PortFree(), "and the port is free");
  CheckEq(canUnload(), S_FALSE, "objects alive and the window loaded: the DLL stays");
  made.clear();
  return Finish();
}

// ---------------------------------------------------------------- window
struct Expect { int id; const char* name; int left, top, width, height; };
// window/Layout.h's twips in pixels at 96 DPI (15 twips a pixel).
const Expect kExpected[] = {
    {kIdLabel3, "Label3", 8, 8, 97, 25},      {kIdCommand1, "Command1", 120, 8, 57, 17},
    {kIdLabel2, "Label2", 208, 8, 73, 25},    {kIdCombo1, "Combo1", 8, 40, 145, 21},
    {kIdSlider1, "Slider1", 192, 48, 97, 25}, {kIdOption1Sync, "Option1(1)", 8, 72, 49, 13},
    {kIdOption1Tap, "Option1(0)", 64, 72, 49, 13}, {kIdLabel4, "Label4", 200, 80, 73, 17},
    {kIdLabel1, "Label1", 8, 88, 49, 17},     {kIdText1, "Text1", 8, 104, 281, 19},
};

int Window() {
  standin::ModuleInfoClass moduleClass(nullptr);
  ComPtr<IDMXCPlugin> plugin;
  HRESULT hr = CoCreateInstance(CLSID_clsDMXCPlugIn, nullptr, CLSCTX_INPROC_SERVER, IID_IDMXCPlugin, plugin.PutVoid());
  Check(SUCCEEDED(hr), "CoCreateInstance");
  if (FAILED(hr)) return Finish();
  ComPtr<IDMXCModule> module;
  plugin.As(module);
  ComPtr<IDMXCModuleInfo> info;
  module->get_ModuleInfo(info.Put());
  ComPtr<IDMXCTool> tool;
  if (info) info->get_Item9(tool.Put());
  ComPtr<IDispatch> form;
  if (tool) tool.As(form);
  auto helper = ComPtr<IDispatch>::Attach(new standin::RecordingHelper(nullptr));
  IDispatch* arg = helper.Get();
  VARIANT_BOOL b = 0;
  plugin->Init(0, 0, &arg, &b);
  auto late = [&](const wchar_t* n, WORD flags, VARIANT* v) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(n)};
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT r = form ? form->GetIDsOfNames(IID_NULL, names, 1, 0, &id) : E_POINTER;
    return SUCCEEDED(r) ? form->Invoke(id, IID_NULL, 0, flags, &none, v, nullptr, nullptr) : r;
  };
  late(L"Show", DISPATCH_METHOD, nullptr);
  Pump(500);
  VARIANT v;
  VariantInit(&v);
  late(L"hWnd", DISPATCH_PROPERTYGET, &v);
  HWND w = v.vt == VT_I4 ? reinterpret_cast<HWND>(static_cast<INT_PTR>(v.lVal)) : nullptr;
  Check(w != nullptr && IsWindowVisible(w), "the window is shown");
  if (w == nullptr) return Finish();

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  auto px = [&](int at96) { return MulDiv(at96, dpi, 96); };
  char text[64] = {};
  GetWindowTextA(w, text, sizeof text);
  CheckEq(std::string(text), std::string("Tamboril"), "the caption");
  GetClassNameA(w, text, sizeof text);
  CheckEq(std::string(text), std::string("frmTamboril"), "the window class");
  const LONG style = GetWindowLongA(w, GWL_STYLE), ex = GetWindowLongA(w, GWL_EXSTYLE);
  Check((ex & WS_EX_TOOLWINDOW) != 0, "a tool window, not in the taskbar");
  Check((style & WS_SYSMENU) != 0 && (style & WS_CAPTION) == WS_CAPTION, "a caption with a close button");
  Check((style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) == 0, "no minimise, maximise or sizing");
  RECT client;
  GetClientRect(w, &client);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  std::printf("client %ld,%ld %ldx%ld at dpi %d\n", origin.x, origin.y, client.right, client.bottom, dpi);
  Check(client.right == px(303) && client.bottom == px(130), "client area 4545 x 1950 twips");
  Check(origin.x == px(217) && origin.y == px(80), "client area at 3255, 1200 twips");
  for (const Expect& e : kExpected) {
    HWND c = GetDlgItem(w, e.id);
    RECT r{};
    GetWindowRect(c, &r);
    const long left = r.left - origin.x, top = r.top - origin.y;
    std::printf("control %s %ld,%ld %ldx%ld\n", e.name, left, top, r.right - r.left, r.bottom - r.top);
    Check(c != nullptr && left == px(e.left) && top == px(e.top) && r.right - r.left == px(e.width) &&
              r.bottom - r.top == px(e.height),
          std::string(e.name) + " at its place and size");
  }
  HWND combo = GetDlgItem(w, kIdCombo1);
  Check((GetWindowLongA(combo, GWL_STYLE) & 3) == CBS_DROPDOWNLIST, "Combo1 is a drop-down list");
  Check((GetWindowLongA(combo, GWL_STYLE) & CBS_SORT) == 0, "Combo1 is not sorted");
  HWND slider = GetDlgItem(w, kIdSlider1);
  GetClassNameA(slider, text, sizeof text);
  CheckEq(std::string(text), std::string(TRACKBAR_CLASSA), "Slider1 is a trackbar");
  Check(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0) == 50 && SendMessageA(slider, TBM_GETRANGEMAX, 0, 0) == 300,
        "Slider1 runs from 50 to 300");
  Check(SendMessageA(slider, TBM_GETLINESIZE, 0, 0) == 1 && SendMessageA(slider, TBM_GETPAGESIZE, 0, 0) == 5,
        "Slider1 moves by 1 and by 5");
  CheckEq(SendMessageA(slider, TBM_GETPOS, 0, 0), 300, "Slider1 at 300");
  Check((GetWindowLongA(slider, GWL_STYLE) & TBS_VERT) == 0, "Slider1 is horizontal");
  HWND sync = GetDlgItem(w, kIdOption1Sync), tap = GetDlgItem(w, kIdOption1Tap);
  Check((GetWindowLongA(sync, GWL_STYLE) & WS_GROUP) != 0, "the option buttons start a group");
  Check(SendMessageA(sync, BM_GETCHECK, 0, 0) == BST_CHECKED && SendMessageA(tap, BM_GETCHECK, 0, 0) == BST_UNCHECKED,
        "SYNC is selected at start");
  SendMessageA(tap, BM_CLICK, 0, 0);
  Check(SendMessageA(sync, BM_GETCHECK, 0, 0) == BST_UNCHECKED && SendMessageA(tap, BM_GETCHECK, 0, 0) == BST_CHECKED,
        "clicking TAP selects it alone");
  SendMessageA(sync, BM_CLICK, 0, 0);
  for (int id : {kIdLabel2, kIdLabel3}) {
    auto font = reinterpret_cast<HFONT>(SendMessageA(GetDlgItem(w, id), WM_GETFONT, 0, 0));
    LOGFONTA lf{};
    GetObjectA(font, sizeof lf, &lf);
    Check(std::string(lf.lfFaceName) == "MS Sans Serif" && lf.lfHeight == -MulDiv(27, dpi, 144) &&
              lf.lfWeight == FW_NORMAL,
          "Label" + std::to_string(id == kIdLabel2 ? 2 : 3) + " in MS Sans Serif 13.5 pt");
  }
  GetWindowTextA(GetDlgItem(w, kIdCommand1), text, sizeof text);
  CheckEq(std::string(text), std::string("ReInit"), "Command1 reads ReInit");

  // The beat indicator is drawn at once rather than through WM_PAINT, so it is checked on the
  // screen: its pixels that differ from the window's background.
  HWND indicator = GetDlgItem(w, kIdLabel2);
  auto ink = [&] {
    RECT r{};
    GetWindowRect(indicator, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC desktop = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(desktop);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(desktop, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, width, height, desktop, r.left, r.top, SRCCOPY);
    const COLORREF back = GetPixel(desktop, origin.x + 2, origin.y + 2);  // no control there
    GdiFlush();
    int n = 0;
    const auto* p = static_cast<const uint32_t*>(bits);
    for (int i = 0; p != nullptr && i < width * height; ++i) {
      const uint32_t c = p[i] & 0xFFFFFF;  // BGR
      n += RGB(c >> 16, (c >> 8) & 0xFF, c & 0xFF) != back;
    }
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, desktop);
    return n;
  };
  // Each wait ends on what it waits for: the frame's flush and Wine's copy of the window to
  // the screen take their time.
  int lit = 0;
  PumpUntil([&] { return (lit = ink()) > 0; });
  Check(lit > 0, "Label2 is drawn");
  SendDeck0Beat();
  PumpUntil([&] { return !IsWindowVisible(indicator) && ink() == 0; });
  CheckEq(ink(), 0, "a beat hides Label2, and nothing of it is left on the screen");
  PumpUntil([&] { return GateOpen(form.Get()); });
  SendDeck0Beat();
  PumpUntil([&] { return IsWindowVisible(indicator) && ink() == lit; });
  CheckEq(ink(), lit, "the next beat draws it again");
  std::printf("ready\n");
  std::fflush(stdout);
  // The screenshot is taken now; the line "health" opens the timing health and takes
  // another, any other line ends the mode.
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // A blocking read on its own thread, so that the window runs (datagrams, timers, paint)
  // while the test driver takes its time.
  struct LineRead {
    HANDLE in;
    std::string line;
    volatile LONG done = 0;
    static DWORD WINAPI Run(LPVOID self) {
      auto* r = static_cast<LineRead*>(self);
      char c = 0;
      DWORD got = 0;
      while (ReadFile(r->in, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
        if (c != '\r') r->line += c;
      }
      InterlockedExchange(&r->done, 1);
      return 0;
    }
  };
  auto readLine = [&] {
    LineRead r{in, {}};
    HANDLE t = CreateThread(nullptr, 0, &LineRead::Run, &r, 0, nullptr);
    if (t == nullptr) return std::string();
    PumpUntil([&] { return r.done != 0; }, 120000);
    if (r.done == 0) TerminateThread(t, 0);  // a driver that never answers; the run fails anyway
    CloseHandle(t);
    return r.line;
  };
  if (readLine() == "health") {
    HMENU sys = GetSystemMenu(w, FALSE);
    wchar_t item[64] = {};
    GetMenuStringW(sys, 0x0110, item, 64, MF_BYCOMMAND);
    Check(std::wstring(item) == L"Timing health\u2026", "the system menu offers \"Timing health...\"");
    PostMessageA(w, WM_SYSCOMMAND, 0x0110, 0);
    HWND healthWindow = nullptr;
    PumpUntil([&] { return (healthWindow = FindWindowA("TamborilHealth", nullptr)) != nullptr; });
    Check(healthWindow != nullptr && IsWindowVisible(healthWindow), "it opens the timing health");
    Pump(600);  // two refreshes
    HWND box = healthWindow != nullptr ? FindWindowExA(healthWindow, nullptr, "EDIT", nullptr) : nullptr;
    char shown[1024] = {};
    if (box != nullptr) GetWindowTextA(box, shown, sizeof shown);
    std::string oneLine(shown);
    for (size_t at; (at = oneLine.find("\r\n")) != std::string::npos;) oneLine.replace(at, 2, " | ");
    std::printf("health %s\n", oneLine.c_str());
    Check(std::string(shown).find("Deck 0: ") != std::string::npos &&
              (GetWindowLongA(box, GWL_STYLE) & ES_READONLY) != 0,
          "a read-only text with the figures");
    std::printf("ready\n");
    std::fflush(stdout);
    (void)readLine();
  }
  SendMessageA(w, WM_CLOSE, 0, 0);
  Check(!IsWindow(w), "the close button unloads the window");
  plugin->Term(&b);
  // With every object released and the window unloaded, the server may go; its timers and
  // its socket must go with it, so nothing fires into the unloaded DLL afterwards.
  wchar_t dllPath[MAX_PATH] = {};
  DWORD pathSize = sizeof dllPath;
  RegGetValueW(HKEY_CLASSES_ROOT, L"CLSID\\{C54C69AB-F5A6-436B-8101-1B731B7F290D}\\InprocServer32", nullptr,
               RRF_RT_REG_SZ, nullptr, dllPath, &pathSize);
  HMODULE dll = GetModuleHandleW(dllPath);
  auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  form.Reset();
  tool.Reset();
  info.Reset();
  module.Reset();
  CheckEq(canUnload != nullptr ? canUnload() : E_FAIL, S_FALSE, "the plug-in object alive: the DLL stays");
  plugin.Reset();
  helper.Reset();
  standin::ModuleInfo::made().clear();  // they hold the window object
  CheckEq(canUnload != nullptr ? canUnload() : E_FAIL, S_OK, "nothing alive and the window unloaded: it may go");
  CoFreeUnusedLibrariesEx(0, 0);
  Pump(600);  // past both timers' intervals, were any left
  Check(GetModuleHandleW(dllPath) == nullptr, "the DLL is unloaded");
  Check(PortFree(), "and its socket is closed");
  return Finish();
}

// ---------------------------------------------------------------- socket-contract
constexpr uint16_t kContractPort = 10102;  // apart from the plug-in's, as is the next one
constexpr DWORD kWaitMs = 5000;           // only a broken adapter waits this long

// A plain Winsock socket on the loopback, an ephemeral port.
class LoopbackPeer final : public tamboril::contract::UdpSocketRig::Peer {
 public:
  LoopbackPeer() {
    socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(tamboril::contract::kLoopback);
    bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int size = sizeof a;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackPeer() override { closesocket(socket_); }
  uint16_t port() const override { return port_; }
  bool SendTo(uint16_t port, std::string_view bytes) override {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(tamboril::contract::kLoopback);
    a.sin_port = htons(port);
    return sendto(socket_, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&a),
                  sizeof a) == static_cast<int>(bytes.size());
  }
  std::optional<std::string> Receive() override {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval wait{static_cast<long>(kWaitMs / 1000), 0};
    if (select(0, &readable, nullptr, nullptr, &wait) != 1) return std::nullopt;
    std::string buffer(70000, '\0');
    const int n = recv(socket_, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (n == SOCKET_ERROR) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

// The adapters are told of arrivals as the plug-in's is: through a message-only window.
class Win32Rig final : public tamboril::contract::UdpSocketRig {
 public:
  Win32Rig() : window_(GetModuleHandleA(nullptr)) {
    window_.OnSocket([this](uintptr_t s) {
      for (const auto& socket : sockets_) {
        if (socket->IsCurrent(s)) announced_.insert(socket.get());
      }
    });
  }
  std::string Adapter() const override { return "Win32UdpSocket"; }
  tamboril::UdpSocket& NewSocket() override {
    return *sockets_.emplace_back(std::make_unique<Win32UdpSocket>(window_.hwnd(), MessageWindow::kSocketMessage));
  }
  std::unique_ptr<UdpSocketRig::Peer> NewPeer() override { return std::make_unique<LoopbackPeer>(); }
  // Winsock announces a datagram once, and again after each read that leaves one waiting.
  bool AwaitDatagram(tamboril::UdpSocket& socket) override {
    const DWORD start = GetTickCount();
    for (;;) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      if (announced_.erase(&socket) > 0) return true;
      const DWORD spent = GetTickCount() - start;
      if (spent >= kWaitMs) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, kWaitMs - spent, QS_ALLINPUT);
    }
  }
  std::unique_ptr<Hold> HoldPort(uint16_t port) override {
    auto held = std::make_unique<HeldPort>();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (held->socket == INVALID_SOCKET ||
        bind(held->socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR) {
      return nullptr;
    }
    return held;
  }

 private:
  struct HeldPort final : Hold {
    SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ~HeldPort() override { closesocket(socket); }
  };
  MessageWindow window_;
  std::vector<std::unique_ptr<Win32UdpSocket>> sockets_;
  std::set<const tamboril::UdpSocket*> announced_;
};

int SocketContract() {
  for (const auto& c : tamboril::contract::kUdpSocketCases) {
    tamboril::contract::Checks checks;
    {
      Win32Rig rig;
      c.run(rig, kContractPort, checks);
    }
    g_checks += checks.count() - static_cast<int>(checks.failures().size());
    for (const std::string& failure : checks.failures()) Check(false, std::string(c.name) + ": " + failure);
  }
  return Finish();
}

// ---------------------------------------------------------------- the file contract
std::optional<std::string> ReadWhole(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(h);
  return out;
}

bool WriteWhole(const std::wstring& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  return CloseHandle(h) && ok;
}

void RemoveTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  } else {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
}

std::string LastError(const char* call) { return std::string(call) + ": " + SystemMessage(GetLastError()); }

// This program started again with `args`; its process, or null.
HANDLE StartSelf(const std::wstring& args) {
  std::wstring line = L"\"" + ThisModulePath() + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Runs this program with `args` to its end; its exit code.
DWORD RunSelf(const std::wstring& args) {
  HANDLE process = StartSelf(args);
  if (process == nullptr) return 255;
  WaitForSingleObject(process, 120000);
  DWORD code = 255;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

// The protected DACL Restrict gives a file: its owner alone, nothing inherited from the folder.
constexpr DWORD kRestrictedAccess = FILE_ALL_ACCESS;

class Win32FilesRig final : public tamboril::contract::FileSystemRig {
 public:
  Win32FilesRig() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"tamboril \u0444\u0430\u0439\u043B\u044B \u20AC " +
            std::to_wstring(GetCurrentProcessId());
    RemoveTree(root_);
    CreateDirectoryW(root_.c_str(), nullptr);
  }
  ~Win32FilesRig() override {
    for (HANDLE h : held_) CloseHandle(h);
    RemoveTree(root_);
  }

  std::string Adapter() const override { return "Win32FileSystem"; }
  tamboril::FileSystem& Files() override { return files_; }
  std::string NewFolder() override {
    const std::wstring folder = root_ + L"\\case " + std::to_wstring(++folders_);
    CreateDirectoryW(folder.c_str(), nullptr);
    return Utf8(folder);
  }
  char Separator() const override { return '\\'; }
  std::optional<std::string> Contents(const std::string& path) override { return ReadWhole(FromUtf8(path)); }
  bool Write(const std::string& path, std::string_view bytes) override { return WriteWhole(FromUtf8(path), bytes); }
  std::vector<std::string> Names(const std::string& folder) override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((FromUtf8(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Utf8(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string PlantSymlink(const std::string& link, const std::string& target) override {
    const std::wstring l = FromUtf8(link);
    if (!CreateSymbolicLinkW(l.c_str(), FromUtf8(target).c_str(), 0)) return LastError("CreateSymbolicLinkW");
    const DWORD attributes = GetFileAttributesW(l.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "";
    RemoveTree(l);
    return "CreateSymbolicLinkW made no reparse point on this system";
  }
  std::string PlantHardLink(const std::string& link, const std::string& target) override {
    return CreateHardLinkW(FromUtf8(link).c_str(), FromUtf8(target).c_str(), nullptr) ? "" : LastError("CreateHardLinkW");
  }
  std::string PlantFifo(const std::string&) override {
    return "Windows has no named pipe at a path in a folder";
  }
  std::string MakeFolder(const std::string& path) override {
    return CreateDirectoryW(FromUtf8(path).c_str(), nullptr) ? "" : LastError("CreateDirectoryW");
  }
  std::string MakeReadOnly(const std::string&, std::unique_ptr<Hold>&) override {
    return "a folder's read-only attribute does not stop new files on Windows, and Wine applies no ACL";
  }
  // Another program holding the file open without sharing it: the way a file is out of
  // reach on Windows whoever the user is.
  std::string MakeUnreadable(const std::string& path) override {
    HANDLE h = CreateFileW(FromUtf8(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError("CreateFileW");
    held_.push_back(h);
    return "";
  }
  std::string LimitFileSize(uint64_t, std::unique_ptr<Hold>&) override {
    return "no per-process file size limit on Windows";
  }
  std::string Restrict(const std::string& path) override {
    std::wstring p = FromUtf8(path);
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return LastError("OpenProcessToken");
    char buffer[256];
    DWORD size = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!got) return LastError("GetTokenInformation");
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = kRestrictedAccess;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return "SetEntriesInAclW failed";
    const DWORD rc = SetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    if (rc != ERROR_SUCCESS) return "SetNamedSecurityInfoW: " + SystemMessage(rc);
    return Restricted(path) ? "" : "this system keeps no DACL set on a file";
  }
  bool Restricted(const std::string& path) override {
    std::wstring p = FromUtf8(path);
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &sd) != ERROR_SUCCESS) {
      return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool restricted = GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED) != 0 &&
                      acl != nullptr && acl->AceCount == 1;
    if (restricted) {
      void* ace = nullptr;
      restricted = GetAce(acl, 0, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                   (static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask & kRestrictedAccess) == kRestrictedAccess;
    }
    LocalFree(sd);
    return restricted;
  }
  std::string KilledReplace(const std::string& path, std::string_view bytes) override {
    const std::wstring source = BytesFile(bytes);
    if (source.empty()) return LastError("writing the bytes to save");
    const DWORD code = RunSelf(L"files-save \"" + FromUtf8(path) + L"\" \"" + source + L"\" 1 killed");
    return code == kKilled ? "" : "the save was not killed (exit code " + std::to_string(code) + ")";
  }
  std::string RacingReplaces(const std::string& path, const std::vector<std::string>& contents,
                             int rounds) override {
    std::vector<HANDLE> children;
    for (const std::string& bytes : contents) {
      const std::wstring source = BytesFile(bytes);
      HANDLE child = StartSelf(L"files-save \"" + FromUtf8(path) + L"\" \"" + source + L"\" " + std::to_wstring(rounds));
      if (child == nullptr) return LastError("CreateProcessW");
      children.push_back(child);
    }
    WaitForMultipleObjects(static_cast<DWORD>(children.size()), children.data(), TRUE, 120000);
    for (HANDLE h : children) CloseHandle(h);
    return "";
  }

  static constexpr DWORD kKilled = 9;

 private:
  // The bytes a helper process saves, in a file outside every case's folder.
  std::wstring BytesFile(std::string_view bytes) {
    const std::wstring path = root_ + L"\\bytes " + std::to_wstring(++sources_);
    return WriteWhole(path, bytes) ? path : std::wstring();
  }

  std::wstring root_;
  int folders_ = 0;
  int sources_ = 0;
  std::vector<HANDLE> held_;
  tamboril::win32::Win32FileSystem files_;
};

int FilesContract() {
  for (const auto& c : tamboril::contract::kFileSystemCases) {
    tamboril::contract::Checks checks;
    {
      Win32FilesRig rig;
      c.run(rig, checks);
    }
    g_checks += checks.count() - static_cast<int>(checks.failures().size());
    for (const std::string& failure : checks.failures()) Check(false, std::string(c.name) + ": " + failure);
    for (const std::string& why : checks.skipped()) std::printf("skip: %s: %s\n", c.name, why.c_str());
  }
  return Finish();
}

// files-save: the helper of KilledReplace and RacingReplaces.
int FilesSave(const std::wstring& path, const std::wstring& source, int rounds, bool killed) {
  const std::optional<std::string> bytes = ReadWhole(source);
  if (!bytes) return 2;
  tamboril::win32::Win32FileSystem files([killed](Win32FileSystem::Step step, const std::wstring&) {
    if (killed && step == Win32FileSystem::Step::TempWritten) TerminateProcess(GetCurrentProcess(), Win32FilesRig::kKilled);
  });
  for (int i = 0; i < rounds; ++i) (void)files.Replace(Utf8(path), *bytes);
  return killed ? 3 : 0;  // 3: the kill did not come
}

int UnregisterHost() {
  const HRESULT hr = UnRegisterTypeLib(LIBID_DMXCTypeLib, 2, 5, 0, SYS_WIN32);
  ComPtr<ITypeLib> library;
  return LoadRegTypeLib(LIBID_DMXCTypeLib, 2, 5, 0, library.Put()) == TYPE_E_LIBNOTREGISTERED ||
                 SUCCEEDED(hr) ? 0 : 1;
}

// What the plug-in takes from the user's locale, as the plug-in's own adapter reads it.
int Locale() {
  Win32System system;
  std::printf("acp %u\ndecimal [%s]\n", GetACP(), system.DecimalSeparator().c_str());
  return 0;
}

// Keeps the prefix's wine server (and its desktop) running until standard input ends.
int Idle() {
  char buffer[64];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  OleInitialize(nullptr);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
  const std::string mode = argc > 1 ? argv[1] : "";
  int code = 2;
  if (mode == "resources" && argc == 3) code = Resources(argv[2]);
  else if (mode == "com") code = Com();
  else if (mode == "idle") code = Idle();
  else if (mode == "reghost" && argc == 3) code = FAILED(standin::RegisterHostLibrary(Wide(argv[2]))) ? 1 : 0;
  else if (mode == "window") code = Window();
  else if (mode == "socket-contract") code = SocketContract();
  else if (mode == "unreghost") code = UnregisterHost();
  else if (mode == "files-contract") code = FilesContract();
  else if (mode == "files-save" && argc >= 5) {
    // The paths may be in any script: taken from the wide command line.
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    code = wide != nullptr && n >= 5
               ? FilesSave(wide[2], wide[3], std::stoi(argv[4]), n > 5 && std::wstring(wide[5]) == L"killed")
               : 2;
    LocalFree(wide);
  }
  else if (mode == "locale") code = Locale();
  else std::fprintf(stderr, "usage: tamboril-wintest.exe resources <dll> | com | window | socket-contract\n");
  std::fflush(stdout);
  ExitProcess(static_cast<UINT>(code));
}
