/*
 * One periodic timer serves as a one-shot: its first tick opens the gate and stops it.
 */
#include "beat/TempoGate.h"

namespace tamboril {

uint32_t GateIntervalMs(int32_t bpm) {
  const auto value = static_cast<uint32_t>(bpm);
  uint32_t q = 60000u / value;
  const uint32_t twiceRemainder = 2u * (60000u % value);
  // At 64 BPM 937.5 becomes 938; at 192 BPM 312.5 stays 312.
  if (twiceRemainder > value || (twiceRemainder == value && (q & 1u) != 0)) ++q;
  return q;
}

void TempoGate::Load() {
  closed_ = true;
  intervalMs_ = kDesignIntervalMs;
  timers_.Start(timer_, intervalMs_);
}

void TempoGate::Unload() {
  timers_.Stop(timer_);
}

void TempoGate::Close() {
  // Restarting here could let rapid beats postpone the opening indefinitely.
  if (closed_) return;
  closed_ = true;
  timers_.Start(timer_, intervalMs_);
}

void TempoGate::OnTick() {
  if (!closed_) return;
  closed_ = false;
  timers_.Stop(timer_);
}

}  // namespace tamboril
