// The four exports of the in-process server (names fixed by Tamboril.def) and DllMain.
#include "platform/win32/WinApi.h"
#include <ole2.h>

#include <string>

#include "platform/win32/Win32Platform.h"
#include "platform/win32/com/Automation.h"
#include "platform/win32/com/ComBase.h"
#include "platform/win32/com/Guids.h"
#include "platform/win32/com/PluginObject.h"
#include "platform/win32/com/Registry.h"
#include "platform/win32/com/SystemCalls.h"
#include "platform/win32/com/Tamboril_h.h"

using namespace tamboril::win32;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Loading runs nothing of the plug-in (its Main is empty).
  if (reason == DLL_PROCESS_ATTACH) {
    Win32Platform::SetModule(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_clsDMXCPlugIn) return CLASS_E_CLASSNOTAVAILABLE;
  return Guard([&] {
    auto* factory = new ClassFactory<PluginObject>();
    const HRESULT hr = factory->QueryInterface(riid, out);
    factory->Release();
    return hr;
  });
}

// Yes only while no object of the server is alive, no lock is held and the tool window is
// not loaded (its procedure and timers live in this DLL); the state goes with the yes.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  if (!ServerCounts::Idle() || !Win32Platform::CanUnload()) return S_FALSE;
  Win32Platform::Destroy();
  return S_OK;
}

// The type library from the DLL's own resource, then the class's keys.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  return Guard([&] {
    const std::wstring path = ThisModulePath();
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.Put());
    if (SUCCEEDED(hr)) hr = RegisterTypeLib(library.Get(), const_cast<wchar_t*>(path.c_str()), nullptr);
    if (SUCCEEDED(hr)) hr = WriteEntries(ServerEntries(path));
    return hr;
  });
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return Guard([&] {
    HRESULT hr = RemoveEntries(ServerEntries(ThisModulePath()), OwnedKeys());
    // A library that is not registered (any more) is no failure: unregistering is idempotent.
    RegKey library;
    const std::wstring key = L"TypeLib\\" + std::wstring(kLibidText) + L"\\1.0";
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, library.put()) == ERROR_SUCCESS) {
      const HRESULT tl = UnRegisterTypeLib(LIBID_Tamboril, kLibMajor, kLibMinor, 0, SYS_WIN32);
      if (SUCCEEDED(hr) && FAILED(tl)) hr = tl;
    }
    return hr;
  });
}
