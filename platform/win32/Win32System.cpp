#include "platform/win32/Win32System.h"

#include <cstring>
#include <string>

#include "platform/win32/com/SystemCalls.h"

namespace tamboril::win32 {

void Win32System::Sleep(uint32_t ms) { ::Sleep(ms); }

// Scaled in double, exact to the microsecond for centuries of uptime: a 64-bit division is a
// library call on this 32-bit system, and this is read for every datagram.
uint64_t CounterMicros() {
  static const double kMicrosPerCount = [] {
    LARGE_INTEGER f{};
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? 1e6 / static_cast<double>(f.QuadPart)
                                                           : 0.0;
  }();
  LARGE_INTEGER count{};
  if (kMicrosPerCount == 0.0 || !QueryPerformanceCounter(&count)) {
    return uint64_t{GetTickCount()} * 1000;
  }
  return static_cast<uint64_t>(static_cast<double>(count.QuadPart) * kMicrosPerCount);
}

uint64_t Win32System::MonotonicMicros() { return CounterMicros(); }

LocalTime Win32System::Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

// In the ANSI code page, as the window's texts are, and asked each time, so that a change of
// the user's settings shows at the next value. The system documents at most three
// characters, but a user's own setting can be longer: then the size is asked first.
std::string Win32System::DecimalSeparator() {
  char text[16] = {};
  int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, sizeof text);
  if (n > 1) return std::string(text, strnlen(text, sizeof text));
  if (n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, nullptr, 0);
    if (n > 1) {
      std::string longer(static_cast<size_t>(n), '\0');
      if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, longer.data(), n) > 1) {
        longer.resize(strnlen(longer.c_str(), longer.size()));
        return longer;
      }
    }
  }
  return ".";
}

// UTF-8 of the wide path: the core only adds fixed ASCII names to it, and Win32FileSystem
// turns it back into the wide path the system gave.
std::string Win32System::PluginFolder() {
  std::string folder = Utf8(ThisModulePath());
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
