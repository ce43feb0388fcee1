#include "platform/win32/Win32System.h"

#include <string>

#include "platform/win32/com/SystemCalls.h"

namespace tamboril::win32 {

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
  std::string folder = ThisModulePathAnsi();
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
