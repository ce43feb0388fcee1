#include "platform/win32/Win32System.h"

#include <string>

namespace tamboril::win32 {

HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

void Win32System::Sleep(uint32_t ms) { ::Sleep(ms); }

LocalTime Win32System::Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

char Win32System::DecimalSeparator() {
  char text[8] = {};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, sizeof text) > 0 && text[0] == ',') {
    return ',';
  }
  return '.';
}

std::string Win32System::PluginFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(ThisModule(), path, MAX_PATH);
  std::string folder(path, n);
  const size_t slash = folder.find_last_of("\\/");
  if (slash == std::string::npos) return folder;
  folder.resize(slash);
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';  // a drive's root
  return folder;
}

void Win32MessageBox::Show(std::string_view text, std::string_view caption) {
  const std::string t(text), c(caption);
  MessageBoxA(nullptr, t.c_str(), c.c_str(), MB_OK | MB_TASKMODAL);
}

}  // namespace tamboril::win32
