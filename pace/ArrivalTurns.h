#pragma once
// How the window's thread takes the socket's datagrams: in turns, so that a flood never
// starves the timers, the user or the host's commands, and, where the system announces
// each datagram with a notice of its own, so that a burst does not cost one notice each.
#include <cstdint>
#include <optional>

namespace tamboril::pace {

// What a notice's turn needs of the platform.
class NoticedSocket {
 public:
  virtual ~NoticedSocket() = default;
  // Runs one arrival event of the window; whether it took a datagram from the socket the
  // notice named (not: found none, failed, or deferred it while a box is up).
  virtual bool Arrive() = 0;
  // Stops the socket's notices for the rest of a turn, and starts them again; starting them
  // announces at once a datagram still waiting.
  virtual void PauseNotices() = 0;
  virtual void ResumeNotices() = 0;
};

class ArrivalTurns {
 public:
  // The most datagrams one turn takes before other work that waits gets its turn.
  static constexpr int kMostPerTurn = 64;
  // Notices closer together than this suggest a queue is building.
  static constexpr uint64_t kBurstGapUs = 250;

  // A loop that looks at the socket and its other work in rounds: whether this round takes a
  // datagram (the socket is `readable`) rather than the other work (`otherWorkWaits`). The
  // socket goes first until kMostPerTurn datagrams in a row; a round that takes none ends
  // the run.
  bool TakeDatagram(bool readable, bool otherWorkWaits);

  // A notice at `nowUs` that a datagram waits: one arrival event, and, when the notice came
  // less than kBurstGapUs after the one before, a second read to see whether a queue is
  // building. Only when that one takes a datagram too does a turn begin: the notices pause
  // (they cost a request each, and so does pausing) and every datagram already queued gets
  // its own arrival event, up to kMostPerTurn in all, then the notices resume. A turn goes
  // on only after a read that took a datagram.
  void OnNotice(uint64_t nowUs, NoticedSocket& socket);

 private:
  int inARow_ = 0;
  std::optional<uint64_t> lastNoticeUs_;
};

}  // namespace tamboril::pace
