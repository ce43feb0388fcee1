#pragma once
// The server's registry entries as a table, written with RAII key handles. Registering twice
// gives the same keys; unregistering removes exactly the values the table names and then
// every key of the table that is left empty, deepest first, never a key it does not list.
#include "platform/win32/WinApi.h"

#include <string>
#include <vector>

namespace tamboril::win32 {

class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : key_(key) {}
  ~RegKey() { if (key_ != nullptr) RegCloseKey(key_); }
  RegKey(RegKey&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY get() const { return key_; }
  HKEY* put() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

struct RegEntry {
  std::wstring key;    // below HKEY_CLASSES_ROOT
  std::wstring name;   // empty: the key's default value
  std::wstring value;  // REG_SZ
};

// The table of clsDMXCPlugIn for a DLL at `dllPath`.
std::vector<RegEntry> ServerEntries(const std::wstring& dllPath);
// Keys of the table that are the server's own (removed by unregistration when empty).
std::vector<std::wstring> OwnedKeys();

HRESULT WriteEntries(const std::vector<RegEntry>& entries);
HRESULT RemoveEntries(const std::vector<RegEntry>& entries, const std::vector<std::wstring>& keys);

}  // namespace tamboril::win32
