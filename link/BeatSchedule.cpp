#include "link/BeatSchedule.h"

#include <cmath>

namespace tamboril::link {
namespace {

// The beat at `micros` (which may lie before the clock's start, for a negative offset).
double BeatAt(const SessionTimeline& t, double micros) {
  return t.beat + (micros - static_cast<double>(t.atMicros)) * t.bpm / 60e6;
}

bool Usable(const SessionTimeline& t) {
  return std::isfinite(t.bpm) && t.bpm > 0.0 && std::isfinite(t.beat) && t.quantum >= 1.0 &&
         std::isfinite(t.quantum);
}

}  // namespace

BeatSchedule::Look BeatSchedule::At(uint64_t nowUs, const SessionTimeline& timeline,
                                    int64_t offsetUs, bool barsOnly, bool allowed) {
  Look look;
  if (!Usable(timeline)) {
    Restart();
    return look;
  }
  const double now = static_cast<double>(nowUs);
  const double step = barsOnly ? std::floor(timeline.quantum) : 1.0;
  const double position = BeatAt(timeline, now + static_cast<double>(offsetUs) + kEarlyUs);
  const double boundary = std::floor(position / step) * step;
  const double usPerBeat = 60e6 / timeline.bpm;

  if (lastFired_ && boundary < static_cast<double>(*lastFired_) - kNewTimelineBeats) {
    lastFired_.reset();
  }
  bool moved = !previous_;
  if (previous_) {
    const double drift = (BeatAt(timeline, now) - BeatAt(previous_->timeline, now)) * usPerBeat;
    moved = std::fabs(drift) > kMoveUs || previous_->offsetUs != offsetUs ||
            previous_->barsOnly != barsOnly;
  }
  if (!steadySinceUs_ || (moved && nowUs - *steadySinceUs_ < kSettleUs)) steadySinceUs_ = nowUs;
  const bool settled = nowUs - *steadySinceUs_ >= kSettleUs;

  if (!moved && std::floor(previous_->position / step) < std::floor(position / step)) {
    const auto number = static_cast<int64_t>(boundary);
    const double late = (position - boundary) * usPerBeat - kEarlyUs;
    if (allowed && settled && late <= kMaxLateUs && (!lastFired_ || number > *lastFired_)) {
      const double due = now - late;
      look.fire = Beat{number, due <= 0.0 ? 0 : static_cast<uint64_t>(std::llround(due)),
                       static_cast<int64_t>(std::llround(late))};
      lastFired_ = number;
    }
  }
  previous_ = Seen{timeline, offsetUs, barsOnly, position};

  // The next boundary after both where the timeline is and the last beat fired.
  double next = boundary + step;
  if (lastFired_ && next <= static_cast<double>(*lastFired_)) {
    next = (std::floor(static_cast<double>(*lastFired_) / step) + 1.0) * step;
  }
  const double due = static_cast<double>(timeline.atMicros) + (next - timeline.beat) * usPerBeat -
                     static_cast<double>(offsetUs);
  look.nextDueUs = due <= now ? nowUs : static_cast<uint64_t>(std::llround(due));
  return look;
}

}  // namespace tamboril::link
