#include "platform/win32/com/SystemCalls.h"

namespace tamboril::win32 {

namespace {
// Paths are at most 32767 characters; the buffer grows until the path fits.
constexpr DWORD kLongestPath = 32768;

template <class Char, class Get>
std::basic_string<Char> ModulePath(Get get) {
  std::basic_string<Char> path(MAX_PATH, Char{});
  for (;;) {
    const DWORD n = get(ThisModule(), path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size() || path.size() >= kLongestPath) {
      path.resize(n < path.size() ? n : 0);
      return path;
    }
    path.resize(path.size() * 2);
  }
}
}  // namespace

HMODULE ThisModule() noexcept {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

std::wstring ThisModulePath() { return ModulePath<wchar_t>(GetModuleFileNameW); }

std::string ThisModulePathAnsi() { return ModulePath<char>(GetModuleFileNameA); }

std::string SystemMessage(DWORD code) {
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 code, 0, text, sizeof text, nullptr);
  std::string t(text, n < sizeof text ? n : 0);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  return t;
}

}  // namespace tamboril::win32
