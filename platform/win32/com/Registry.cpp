#include "platform/win32/com/Registry.h"

#include <algorithm>

#include "platform/win32/com/Guids.h"

namespace tamboril::win32 {

namespace {
const std::wstring kClsidKey = L"CLSID\\" + std::wstring(kClsidText);
}

std::vector<RegEntry> ServerEntries(const std::wstring& dllPath) {
  const std::wstring progId(kProgId);
  return {
      {progId, L"", progId},
      {progId + L"\\Clsid", L"", std::wstring(kClsidText)},
      {kClsidKey, L"", progId},
      {kClsidKey + L"\\ProgID", L"", progId},
      {kClsidKey + L"\\VERSION", L"", L"1.0"},
      {kClsidKey + L"\\TypeLib", L"", std::wstring(kLibidText)},
      {kClsidKey + L"\\InprocServer32", L"", dllPath},
      {kClsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
  };
}

std::vector<std::wstring> OwnedKeys() {
  const std::wstring progId(kProgId);
  return {progId + L"\\Clsid",
          progId,
          kClsidKey + L"\\InprocServer32",
          kClsidKey + L"\\TypeLib",
          kClsidKey + L"\\VERSION",
          kClsidKey + L"\\ProgID",
          kClsidKey};
}

HRESULT WriteEntries(const std::vector<RegEntry>& entries) {
  for (const RegEntry& e : entries) {
    RegKey key;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, e.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    // Keys whose only meaning is their presence get no default value at all.
    if (e.name.empty() && e.value.empty()) continue;
    rc = RegSetValueExW(key.get(), e.name.empty() ? nullptr : e.name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(e.value.c_str()),
                        static_cast<DWORD>((e.value.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  }
  return S_OK;
}

namespace {
bool KeyIsEmpty(HKEY key) {
  DWORD subkeys = 0, values = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return subkeys == 0 && values == 0;
}
}  // namespace

HRESULT RemoveEntries(const std::vector<RegEntry>& entries, const std::vector<std::wstring>& keys) {
  for (const RegEntry& e : entries) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, e.key.c_str(), 0, KEY_SET_VALUE, key.put()) !=
        ERROR_SUCCESS) {
      continue;  // already gone: unregistering twice is no failure
    }
    RegDeleteValueW(key.get(), e.name.empty() ? nullptr : e.name.c_str());
  }
  for (const std::wstring& path : keys) {
    {
      RegKey key;
      if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        continue;
      }
      if (!KeyIsEmpty(key.get())) continue;  // somebody else's values stay
    }
    const LONG rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(rc);
  }
  return S_OK;
}

}  // namespace tamboril::win32
