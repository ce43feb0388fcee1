#pragma once
// A tempo session (Ableton Link) as the core follows it. The core only listens: nothing here
// proposes a tempo, a beat, a start or a stop to the session.
//
// Every call is made, and every event delivered, on the window's thread. Times are on
// System::MonotonicMicros; the adapter converts from the session's own clock.
//
// Events the platform delivers to the window, each on the window's thread:
//   ToolWindow::OnSessionWake()      the DueTimer's due time came;
//   ToolWindow::OnSessionChanged()   Link's threads saw peers, tempo or start/stop change
//                                    (posted from Link's callbacks; several posts may be one);
//   ToolWindow::OnDiscoveryArrival() the DiscoveryWatch has datagrams waiting.
// The core also reads the watch and captures the session at its own regular wakes, so a late
// or merged event loses nothing.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ports/Socket.h"
#include "ports/Status.h"

namespace tamboril {

// The session's beat timeline as captured at one moment. Between two captures the timeline
// is linear: beat(t) = beat + (t - atMicros) * bpm / 60 000 000.
struct SessionTimeline {
  double bpm = 0.0;
  uint64_t atMicros = 0;
  double beat = 0.0;  // the beat at atMicros, for the quantum asked
  double quantum = 4.0;

  double BeatAt(uint64_t micros) const {
    return beat + (static_cast<double>(micros) - static_cast<double>(atMicros)) * bpm / 60e6;
  }
  // The time at which the timeline reaches `b` (never before 0).
  uint64_t TimeAtBeat(double b) const {
    const double t = static_cast<double>(atMicros) + (b - beat) * 60e6 / bpm;
    return t <= 0.0 ? 0 : static_cast<uint64_t>(std::llround(t));
  }
  // The beat within the bar, in [0, quantum).
  double PhaseAt(uint64_t micros) const {
    const double p = std::fmod(BeatAt(micros), quantum);
    return p < 0.0 ? p + quantum : p;
  }
};

struct SessionState {
  bool joined = false;        // Link is enabled (not only watching the discovery group)
  uint32_t peers = 0;         // the other peers in the session
  bool startStopSync = true;  // Tamboril asks for it; `playing` is the session's, if shared
  bool playing = false;
  // A peer has started or stopped the session since Join, so the session shares start and
  // stop. Link hands a peer that joins no start/stop state older than its join: a session
  // already playing reads "stopped" until its next start or stop.
  bool startStopShared = false;
  SessionTimeline timeline;
};

class TempoSession {
 public:
  virtual ~TempoSession() = default;
  // Starts Link's threads (a new Link object each time) and enables it with start/stop sync,
  // founding a session or meeting one. Fails, reporting why in words the operator can act on
  // ("no network interface", "discovery port taken"), leaving nothing running.
  virtual Status Join() = 0;
  // Disables Link and ends its threads, joined before the call returns. Safe when not joined.
  virtual void Leave() = 0;
  // The session as of `nowMicros`, for `quantum` beats to the bar.
  virtual SessionState Capture(uint64_t nowMicros, double quantum) = 0;
  // The local addresses Link listens on, as dotted text, for the operator; empty when no
  // interface is up.
  virtual std::vector<std::string> Addresses() = 0;
};

// The Link discovery group (224.76.78.75, UDP 20808), watched while Link itself is off, so
// that Tamboril sees another peer's session before it joins one.
class DiscoveryWatch {
 public:
  virtual ~DiscoveryWatch() = default;
  // Joins the group with the port shared, so that Link can bind it too. Fails, with nothing
  // open, when no interface is up or the port is held unshared.
  virtual Status Open() = 0;
  // Drops whatever is waiting: the core closes and opens the watch again after each Leave, so
  // that its own Link's last announcements are never taken for another peer's.
  virtual void Close() = 0;
  // Takes the oldest datagram that arrived, like UdpSocket::Receive; a datagram of no bytes
  // is taken too (true, `bytes` empty). The bytes are outside input: the core parses them.
  virtual bool Receive(std::string& bytes, Endpoint& from) = 0;
};

// A one-shot wake at a due time, finer than the periodic timers: the platform calls
// ToolWindow::OnSessionWake() on the window's thread at `dueMicros` or as soon after as it
// can. A later WakeAt replaces an earlier one.
class DueTimer {
 public:
  virtual ~DueTimer() = default;
  virtual void WakeAt(uint64_t dueMicros) = 0;
  virtual void Cancel() = 0;
};

}  // namespace tamboril
