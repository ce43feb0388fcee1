#pragma once
// When a beat of the session's timeline is due at the host, and whether to relay it. A beat
// is due when the timeline, read `offset` ahead of now, crosses a boundary (every beat, or
// only the first of each bar). The rules that keep a moving timeline from firing twice or in
// bursts:
//   - one beat at most per look at the timeline, and only for a boundary crossed since the
//     last look while the timeline ran on as it was;
//   - a look that finds the timeline moved (a jump, a tempo change, a new offset) fires
//     nothing: the boundaries it put behind now are past;
//   - each beat number fires once: a timeline that steps back does not fire it again;
//   - a beat found later than kMaxLateUs after its time is dropped, not relayed late;
//   - after Restart (a new session joined), nothing fires until the timeline has held still
//     for kSettleUs.
#include <cstdint>
#include <optional>

#include "ports/TempoSession.h"

namespace tamboril::link {

class BeatSchedule {
 public:
  // Captures that disagree by more than this at the same moment are a move of the timeline.
  static constexpr double kMoveUs = 2000.0;
  static constexpr uint64_t kSettleUs = 1'000'000;
  static constexpr double kMaxLateUs = 40'000.0;
  // A wake this much before the due time still fires (timers may wake a little early).
  static constexpr double kEarlyUs = 500.0;
  // A timeline that lands this many beats behind the last one fired is a new timeline, whose
  // numbers start again.
  static constexpr double kNewTimelineBeats = 8.0;

  struct Beat {
    int64_t number = 0;
    uint64_t dueUs = 0;
    int64_t lateUs = 0;  // negative when early
  };
  struct Look {
    std::optional<Beat> fire;
    std::optional<uint64_t> nextDueUs;  // when the next boundary comes, for the wake
  };

  // A new session: settle again, forget where the timeline was. The last beat number fired
  // is kept, so that rejoining the same session fires no beat twice.
  void Restart() {
    previous_.reset();
    steadySinceUs_.reset();
  }
  // `allowed`: whether a due beat may be relayed (peers there, session not stopped); the
  // timeline is followed either way, so that allowing again fires nothing already past.
  Look At(uint64_t nowUs, const SessionTimeline& timeline, int64_t offsetUs, bool barsOnly,
          bool allowed);

 private:
  struct Seen {
    SessionTimeline timeline;
    int64_t offsetUs = 0;
    bool barsOnly = false;
    double position = 0.0;
  };
  std::optional<Seen> previous_;
  std::optional<uint64_t> steadySinceUs_;
  std::optional<int64_t> lastFired_;
};

}  // namespace tamboril::link
