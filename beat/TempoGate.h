#pragma once
// The tempo gate: after each beat it closes for 60000 / the maximum BPM milliseconds, so that
// deck beats reach the host no faster than the slider allows. It runs on one periodic timer
// of the platform, which it starts to close and stops once it has opened again.
#include <cstdint>

#include "ports/System.h"

namespace tamboril {

// 60000 / bpm to the nearest millisecond, an exact half to the even one. bpm > 0.
uint32_t GateIntervalMs(int32_t bpm);

class TempoGate {
 public:
  static constexpr uint32_t kDesignIntervalMs = 200;

  TempoGate(Timers& timers, TimerId timer) : timers_(timers), timer_(timer) {}

  // As the window loads: closed, opening after the design interval.
  void Load();
  // Stops the timer without opening: the window is going away.
  void Unload();

  bool open() const { return !closed_; }
  uint32_t intervalMs() const { return intervalMs_; }

  // A beat closes the gate. Closing a closed gate leaves its running interval alone.
  void Close();
  // The timer's tick: the interval has passed.
  void OnTick();
  // A new maximum applies from the next closing.
  void SetMaxBpm(int32_t bpm) { intervalMs_ = GateIntervalMs(bpm); }

 private:
  Timers& timers_;
  TimerId timer_;
  bool closed_ = true;
  uint32_t intervalMs_ = kDesignIntervalMs;
};

}  // namespace tamboril
