#pragma once
// Follows an Ableton Link session as a listener that never leads. Link founds a session for
// every enabled peer and, when two sessions meet, the older one wins; so Tamboril keeps Link
// disabled while it sees no other session and only watches the discovery group, enables it
// once another session has been seen for kJoinAfterUs (so that session is the older by far),
// and disables it again as soon as Link counts no other peer. Whatever the session does, it
// relays at most one beat per boundary of the timeline (see BeatSchedule) and the window's
// tempo gate still applies.
//
// Faults of the network it bounds: a group with more live nodes than PeerWatch::kFloodNodes,
// or Link counting more peers than that, is a flood: Link is disabled (closing every socket
// it opened) for at least kFloodHoldUs, and followed again once the flood has stopped. A Link
// that stops receiving loses its peers after its 5 s timeout; Tamboril then leaves, and joins
// again with a new Link object once the watch sees the session's announcements again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/BeatSchedule.h"
#include "link/LinkReport.h"
#include "link/PeerWatch.h"
#include "ports/TempoSession.h"

namespace tamboril::link {

// The stop rule in one place: a session that shares start and stop can say "stopped", but so
// does one whose peers share nothing. Stopped is honoured only once the session has been seen
// playing, or a peer has been seen starting or stopping it, since the source was turned on (or
// since the last session ended).
struct StartStopRule {
  bool shared = false;
  void Saw(bool playing, bool startStopShared) {
    shared = shared || playing || startStopShared;
  }
  bool Stopped(bool playing) const { return shared && !playing; }
};

class LinkFollower {
 public:
  static constexpr int32_t kMinOffsetMs = link::kMinOffsetMs;
  static constexpr int32_t kMaxOffsetMs = link::kMaxOffsetMs;
  static constexpr double kQuantum = 4.0;
  static constexpr uint64_t kJoinAfterUs = 1'000'000;
  // Joined, but Link found no peer in this long: leave, and wait before trying again.
  static constexpr uint64_t kFirstPeerWithinUs = 4'000'000;
  static constexpr uint64_t kRetryPauseUs = 2'000'000;
  static constexpr uint64_t kFloodHoldUs = 10'000'000;
  static constexpr uint64_t kFailedRetryUs = 5'000'000;
  // With no other node for this long the session is over: its stop rule is forgotten.
  static constexpr uint64_t kSessionGoneUs = 10'000'000;
  // Between due beats the follower still looks at the group and the session this often.
  static constexpr uint64_t kTurnUs = 50'000;
  static constexpr size_t kReadsPerTurn = 256;
  static constexpr size_t kErrorsKept = 8;

  LinkFollower(TempoSession& session, DiscoveryWatch& watch, DueTimer& timer)
      : session_(session), watch_(watch), timer_(timer) {}
  ~LinkFollower() { SetOn(false, 0); }
  LinkFollower(const LinkFollower&) = delete;
  LinkFollower& operator=(const LinkFollower&) = delete;

  void SetOn(bool on, uint64_t nowUs);
  bool on() const { return state_ != LinkState::Off; }
  // Clamped to kMinOffsetMs..kMaxOffsetMs; positive fires earlier.
  void SetOffsetMs(int32_t ms);
  int32_t offsetMs() const { return offsetMs_; }
  void SetBarsOnly(bool barsOnly) { barsOnly_ = barsOnly; }
  bool barsOnly() const { return barsOnly_; }

  // The wake, a change Link reported, or announcements waiting: reads the group, looks at the
  // session, arms the next wake, and says which beat is due now, if one is.
  std::optional<BeatSchedule::Beat> Step(uint64_t nowUs);
  // The window relayed the due beat (the gate was open) or held it.
  void Relayed(const BeatSchedule::Beat& beat);
  void Held() { ++beatsHeld_; }

  LinkState state() const { return state_; }
  // The due time of the next beat as the last Step saw it, while joined; nothing otherwise.
  std::optional<uint64_t> nextDueUs() const { return nextDueUs_; }
  LinkReport Report(uint64_t nowUs);

 private:
  void ReadWatch(uint64_t nowUs);
  void Leave(LinkState next, uint64_t nowUs);
  void Fail(const Status& why, uint64_t nowUs);
  void Flood(uint64_t nowUs);
  void TryJoin(uint64_t nowUs);
  void LookAtSession(uint64_t nowUs, std::optional<BeatSchedule::Beat>& beat,
                     std::optional<uint64_t>& due);

  TempoSession& session_;
  DiscoveryWatch& watch_;
  DueTimer& timer_;
  LinkState state_ = LinkState::Off;
  std::string error_;
  int32_t offsetMs_ = 0;
  bool barsOnly_ = false;

  PeerWatch peers_;
  BeatSchedule schedule_;
  StartStopRule stopRule_;
  SessionState last_;
  bool watchOpen_ = false;
  bool hadPeers_ = false;
  uint64_t joinedAtUs_ = 0;
  uint64_t notBeforeUs_ = 0;   // no join (or, when Failed, no retry) before this
  uint64_t floodUntilUs_ = 0;
  uint64_t companyAtUs_ = 0;   // the last time another peer was seen
  std::optional<uint64_t> nextDueUs_;
  std::string datagram_;
  Endpoint from_;

  std::array<double, kErrorsKept> errors_{};
  size_t errorCount_ = 0;
  size_t nextError_ = 0;
  uint64_t beatsRelayed_ = 0, beatsHeld_ = 0, joins_ = 0, floods_ = 0;
};

}  // namespace tamboril::link
