#include "platform/posix/PosixSystem.h"

#include <cerrno>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace tamboril::posix {

PosixSystem::PosixSystem(std::string pluginFolder)
    : pluginFolder_(pluginFolder.empty() ? ExecutableFolder() : std::move(pluginFolder)) {}

void PosixSystem::Sleep(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

LocalTime PosixSystem::Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string PosixSystem::DecimalSeparator() {
  if (separator_.empty()) {
    separator_ = ".";
    // "" takes the name from the environment; newlocale leaves setlocale's state alone.
    if (locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
      const char* radix = ::nl_langinfo_l(RADIXCHAR, numeric);
      if (radix != nullptr && radix[0] != '\0') separator_ = radix;
      ::freelocale(numeric);
    }
  }
  return separator_;
}

std::string PosixSystem::ExecutableFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return ".";
  return exe.parent_path().string();
}

}  // namespace tamboril::posix
