#pragma once
// A beat: the host hears of it (a user interaction, then a TAP or SYNC message), the beat
// indicator flips and the tempo gate closes.
#include <cstdint>
#include <memory>

#include "beat/TempoGate.h"
#include "ports/Host.h"

namespace tamboril {

// What the host is sent for each beat; the window's option buttons choose it.
enum class BeatKind : int { Tap = 0, Sync = 1 };

class BeatRelay {
 public:
  // `helper` is the plug-in's PluginHelper, read at each beat (it may be set later).
  BeatRelay(const std::shared_ptr<HelperObject>& helper, TempoGate& gate)
      : helper_(helper), gate_(gate) {}

  // TriggerBeat. Host call results are not used; a beat before any Init still flips the
  // indicator and closes the gate.
  void TriggerBeat(BeatKind kind);

  // Flips with every beat, so that the operator sees them arrive.
  bool indicatorShown() const { return indicatorShown_; }
  void Load() { indicatorShown_ = true; }

 private:
  const std::shared_ptr<HelperObject>& helper_;
  TempoGate& gate_;
  bool indicatorShown_ = true;
};

}  // namespace tamboril
