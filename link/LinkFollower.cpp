#include "link/LinkFollower.h"

#include <algorithm>
#include <cmath>

namespace tamboril::link {

void LinkFollower::SetOn(bool on, uint64_t nowUs) {
  if (on == this->on()) return;
  if (!on) {
    if (state_ == LinkState::Joined) session_.Leave();
    if (watchOpen_) watch_.Close();
    watchOpen_ = false;
    timer_.Cancel();
    state_ = LinkState::Off;
    nextDueUs_.reset();
    error_.clear();
    return;
  }
  state_ = LinkState::Watching;
  stopRule_ = StartStopRule{};
  peers_.Clear();
  schedule_.Restart();
  last_ = SessionState{};
  companyAtUs_ = nowUs;
  notBeforeUs_ = 0;
  floodUntilUs_ = 0;
  const Status opened = watch_.Open();
  watchOpen_ = opened.ok();
  if (!opened.ok()) Fail(opened, nowUs);
  timer_.WakeAt(nowUs + kTurnUs);
}

void LinkFollower::SetOffsetMs(int32_t ms) { offsetMs_ = std::clamp(ms, kMinOffsetMs, kMaxOffsetMs); }

void LinkFollower::Fail(const Status& why, uint64_t nowUs) {
  state_ = LinkState::Failed;
  error_ = why.ok() ? std::string() : why.failure().message;
  notBeforeUs_ = nowUs + kFailedRetryUs;
}

void LinkFollower::ReadWatch(uint64_t nowUs) {
  if (!watchOpen_) return;
  for (size_t i = 0; i < kReadsPerTurn && watch_.Receive(datagram_, from_); ++i) {
    if (const std::optional<Announcement> a = ParseAnnouncement(datagram_)) peers_.Take(*a, nowUs);
  }
}

// Reopening the watch drops what it holds, so that this Link's own last announcements are not
// taken for another peer's session.
void LinkFollower::Leave(LinkState next, uint64_t nowUs) {
  session_.Leave();
  state_ = next;
  hadPeers_ = false;
  last_ = SessionState{};
  schedule_.Restart();
  peers_.Clear();
  if (watchOpen_) watch_.Close();
  const Status opened = watch_.Open();
  watchOpen_ = opened.ok();
  if (!opened.ok()) Fail(opened, nowUs);
}

void LinkFollower::Flood(uint64_t nowUs) {
  ++floods_;
  floodUntilUs_ = nowUs + kFloodHoldUs;
  if (state_ == LinkState::Joined) {
    Leave(LinkState::Flooded, nowUs);
  } else {
    state_ = LinkState::Flooded;
  }
}

void LinkFollower::TryJoin(uint64_t nowUs) {
  const Status joined = session_.Join();
  if (!joined.ok()) {
    Fail(joined, nowUs);
    return;
  }
  ++joins_;
  state_ = LinkState::Joined;
  joinedAtUs_ = nowUs;
  hadPeers_ = false;
  schedule_.Restart();
}

// Joined: what Link says now decides whether to stay, and which beat is due.
void LinkFollower::LookAtSession(uint64_t nowUs, std::optional<BeatSchedule::Beat>& beat,
                                 std::optional<uint64_t>& due) {
  last_ = session_.Capture(nowUs, kQuantum);
  if (last_.peers > PeerWatch::kFloodNodes) {
    Flood(nowUs);
  } else if (last_.peers == 0 && hadPeers_) {
    Leave(LinkState::Watching, nowUs);  // alone: a session of one must not outlive its peers
  } else if (last_.peers == 0 && !hadPeers_ && nowUs - joinedAtUs_ > kFirstPeerWithinUs) {
    Leave(LinkState::Watching, nowUs);
    notBeforeUs_ = nowUs + kRetryPauseUs;
  } else {
    if (last_.peers > 0) {
      hadPeers_ = true;
      companyAtUs_ = nowUs;
    }
    stopRule_.Saw(last_.playing, last_.startStopShared);
    const bool allowed = last_.peers > 0 && !stopRule_.Stopped(last_.playing);
    const BeatSchedule::Look look =
        schedule_.At(nowUs, last_.timeline, int64_t{offsetMs_} * 1000, barsOnly_, allowed);
    beat = look.fire;
    due = look.nextDueUs;
  }
}

std::optional<BeatSchedule::Beat> LinkFollower::Step(uint64_t nowUs) {
  if (state_ == LinkState::Off) return std::nullopt;
  std::optional<BeatSchedule::Beat> beat;
  std::optional<uint64_t> due;
  // The session first: reading a flooded group must not delay a beat that is due now.
  const bool wasJoined = state_ == LinkState::Joined;
  if (wasJoined) LookAtSession(nowUs, beat, due);
  ReadWatch(nowUs);

  if (state_ == LinkState::Failed && nowUs >= notBeforeUs_) {
    state_ = LinkState::Watching;
    error_.clear();
    if (!watchOpen_) {
      const Status opened = watch_.Open();
      watchOpen_ = opened.ok();
      if (!opened.ok()) Fail(opened, nowUs);
    }
  }
  if (state_ == LinkState::Flooded && nowUs >= floodUntilUs_ && !peers_.Flooded(nowUs)) {
    state_ = LinkState::Watching;
  }
  if (state_ == LinkState::Watching) {
    if (peers_.Live(nowUs) > 0) {
      companyAtUs_ = nowUs;
    } else if (nowUs - companyAtUs_ > kSessionGoneUs) {
      stopRule_ = StartStopRule{};
    }
    if (peers_.Flooded(nowUs)) {
      Flood(nowUs);
    } else if (nowUs >= notBeforeUs_ && peers_.OldestSessionAgeUs(nowUs) >= kJoinAfterUs) {
      TryJoin(nowUs);
    }
  }
  if (state_ == LinkState::Joined) {
    if (peers_.Flooded(nowUs)) {
      Flood(nowUs);
      due.reset();
    } else if (!wasJoined) {
      LookAtSession(nowUs, beat, due);
    }
  }
  const uint64_t turn = nowUs + kTurnUs;
  nextDueUs_ = state_ == LinkState::Joined ? due : std::nullopt;
  timer_.WakeAt(nextDueUs_ ? std::min(*nextDueUs_, turn) : turn);
  return beat;
}

void LinkFollower::Relayed(const BeatSchedule::Beat& beat) {
  ++beatsRelayed_;
  errors_[nextError_] = static_cast<double>(beat.lateUs) / 1000.0;
  nextError_ = (nextError_ + 1) % kErrorsKept;
  errorCount_ = std::min(errorCount_ + 1, kErrorsKept);
}

LinkReport LinkFollower::Report(uint64_t nowUs) {
  LinkReport r;
  r.on = on();
  r.state = state_;
  r.error = error_;
  r.offsetMs = offsetMs_;
  r.barsOnly = barsOnly_;
  r.stopHonoured = stopRule_.shared;
  r.beatsRelayed = beatsRelayed_;
  r.beatsHeld = beatsHeld_;
  r.joins = joins_;
  r.floods = floods_;
  if (errorCount_ > 0) {
    r.lastErrorMs = errors_[(nextError_ + kErrorsKept - 1) % kErrorsKept];
    const auto kept = errors_.begin() + static_cast<ptrdiff_t>(errorCount_);
    r.earliestErrorMs = *std::min_element(errors_.begin(), kept);
    r.latestErrorMs = *std::max_element(errors_.begin(), kept);
  }
  if (state_ == LinkState::Joined) {
    const SessionState s = session_.Capture(nowUs, kQuantum);
    r.peers = s.peers;
    r.playing = s.playing;
    if (std::isfinite(s.timeline.bpm) && s.timeline.bpm > 0.0) {
      r.bpm = s.timeline.bpm;
      const auto beat = static_cast<int32_t>(std::floor(s.timeline.PhaseAt(nowUs)));
      r.beatInBar = std::clamp(beat, 0, static_cast<int32_t>(kQuantum) - 1) + 1;
    }
  } else if (state_ != LinkState::Off) {
    r.peers = static_cast<uint32_t>(peers_.Live(nowUs));
    r.bpm = peers_.OldestSessionBpm(nowUs).value_or(0.0);
  }
  if (state_ != LinkState::Off) r.addresses = session_.Addresses();
  return r;
}

}  // namespace tamboril::link
