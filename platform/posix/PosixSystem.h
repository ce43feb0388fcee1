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
  uint64_t MonotonicMicros() override;  // CLOCK_MONOTONIC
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

// Lines for a descriptor that nobody may be reading: written without blocking, and what the
// descriptor does not take yet waits in a bounded queue; lines that do not fit are dropped
// and counted. The poll loop flushes it when the descriptor can take more.
class OutputQueue {
 public:
  static constexpr size_t kMaxPending = size_t{1} << 20;

  // Takes `fd` for writing. A pipe, a terminal or a socket is opened afresh without blocking
  // (its other users keep their own mode); a regular file never blocks and is used as it is.
  explicit OutputQueue(int fd);
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  void Line(std::string_view line);
  // Writes what the descriptor takes now; false once it is gone (the reader closed it).
  bool Flush();
  // Waits up to `ms` for the descriptor to take everything; for the host's last lines.
  void Drain(int ms);
  int fd() const { return fd_; }
  bool pending() const { return !broken_ && !queue_.empty(); }

 private:
  int fd_ = -1;
  bool own_ = false;
  bool broken_ = false;
  std::string queue_;
  uint64_t dropped_ = 0;
  uint64_t droppedTold_ = 0;
};

// Makes 0, 1 and 2 open (on /dev/null) when the process was started without them, so that
// no descriptor opened later takes their place and receives what was meant for them.
// Returns which of them were closed, as bits 1 << fd.
int OpenMissingStandardDescriptors();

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
