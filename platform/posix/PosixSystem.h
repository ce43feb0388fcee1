#pragma once
// The System and MessageBox ports of the native platform.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ports/System.h"

namespace tamboril::posix {

class PosixSystem final : public System {
 public:
  // `pluginFolder`: the folder that holds the plug-in's files; empty means the folder of
  // the running executable.
  explicit PosixSystem(std::string pluginFolder = {});

  // nanosleep, resumed after a signal until the whole time has passed.
  void Sleep(uint32_t ms) override;
  LocalTime Now() override;
  // The radix character of the environment's LC_NUMERIC (LC_ALL, LC_NUMERIC, LANG), read
  // without touching the process's own locale; '.' unless that locale says ','.
  std::string DecimalSeparator() override;
  std::string PluginFolder() override { return pluginFolder_; }
  char PathSeparator() override { return '/'; }

  // The folder of /proc/self/exe, "." when it cannot be read.
  static std::string ExecutableFolder();

 private:
  std::string pluginFolder_;
  std::string separator_;  // empty until first asked
};

// A box that nobody has to close: it hands its text to `show` and returns at once, as if
// OK had been pressed.
class AnsweredMessageBox final : public MessageBox {
 public:
  using ShowText = std::function<void(std::string_view text, std::string_view caption)>;
  explicit AnsweredMessageBox(ShowText show) : show_(std::move(show)) {}
  void Show(std::string_view text, std::string_view caption) override { show_(text, caption); }

 private:
  ShowText show_;
};

}  // namespace tamboril::posix
