#pragma once
// Timers and System on a virtual clock. Time moves only when the test advances it (or when
// the code under test waits, which moves it without delivering ticks, as a blocked thread
// would). Advancing delivers every due tick of the periodic timers in time order; a timer
// started or stopped by a tick is honoured at once.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ports/System.h"
#include "tests/doubles/Journal.h"

namespace tamboril::test {

class VirtualClock final : public Timers, public System {
 public:
  // Timers
  void Start(TimerId id, uint32_t intervalMs) override;
  void Stop(TimerId id) override;
  // System
  void Sleep(uint32_t ms) override;
  LocalTime Now() override { return localTime; }
  // The virtual now, plus `microsOffset` for spacings finer than a millisecond.
  uint64_t MonotonicMicros() override { return now_ * 1000 + microsOffset; }
  std::string DecimalSeparator() override { return decimalSeparator; }
  std::string PluginFolder() override { return pluginFolder; }
  char PathSeparator() override { return pathSeparator; }

  // Delivers every tick due up to now + ms, each at its own time.
  void Advance(uint64_t ms);
  void AdvanceTo(uint64_t time);
  uint64_t now() const { return now_; }

  bool running(TimerId id) const { return timer(id).running; }
  uint32_t interval(TimerId id) const { return timer(id).interval; }
  uint64_t startedAt(TimerId id) const { return timer(id).startedAt; }
  uint64_t dueAt(TimerId id) const { return timer(id).due; }
  int starts(TimerId id) const { return timer(id).starts; }
  int ticks(TimerId id) const { return timer(id).ticks; }

  // Where the ticks go (the window's OnTimer).
  std::function<void(TimerId)> sink;
  // Told of every wait, after the clock moved (wired to the MIDI double).
  std::function<void(uint32_t)> onSleep;

  LocalTime localTime{2025, 12, 23, 5, 34, 10};
  std::string decimalSeparator = ".";
  std::string pluginFolder = "C:\\Lights\\Tamboril";
  char pathSeparator = '\\';
  uint64_t microsOffset = 0;

  std::vector<uint32_t> sleeps;
  Journal* journal = nullptr;

 private:
  struct Timer {
    bool running = false;
    uint32_t interval = 0;
    uint64_t startedAt = 0;
    uint64_t due = 0;
    uint64_t generation = 0;
    int starts = 0;
    int ticks = 0;
  };
  Timer& timer(TimerId id) { return timers_[static_cast<size_t>(id)]; }
  const Timer& timer(TimerId id) const { return timers_[static_cast<size_t>(id)]; }

  uint64_t now_ = 0;
  uint64_t generation_ = 0;
  std::array<Timer, 2> timers_{};
};

}  // namespace tamboril::test
