#pragma once
// The one user-interface thread of the native platform: a poll loop that hands out timer
// ticks, datagram arrivals and command lines one at a time, never two at once, and ends on
// request, at the end of its input, or on SIGINT or SIGTERM (caught through a self-pipe).
//
// Order within one turn: a due timer, then a pending datagram, then a complete input line.
// A datagram that was sent before a line was written is therefore handled before the line,
// and pace::ArrivalTurns says when a waiting line gets its turn.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pace/ArrivalTurns.h"
#include "ports/System.h"

namespace tamboril::posix {

class OutputQueue;
class PosixUdpSocket;

class EventLoop final : public Timers {
 public:
  using Clock = std::chrono::steady_clock;

  struct Handlers {
    std::function<void(TimerId)> timer;
    // The watched socket is readable; the handler reads (at most) one datagram.
    std::function<void()> datagram;
    // One input line without its LF. `tooLong`: the line was longer than kMaxLine and is
    // cut there; the rest of it was discarded.
    std::function<void(std::string_view line, bool tooLong)> line;
  };

  enum class End { Quit, EndOfInput, Signal };

  static constexpr size_t kMaxLine = 4096;

  // Installs the SIGINT and SIGTERM handlers (one loop per process); the destructor puts
  // back the ones it found.
  EventLoop();
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The socket whose arrivals are handed out; its descriptor is read afresh at every turn,
  // since a handler may close and re-bind it.
  void WatchSocket(const PosixUdpSocket* socket) { socket_ = socket; }
  // The descriptor command lines are read from (standard input by default); -1 for none.
  void SetInput(int fd) { inputFd_ = fd; }
  // Lines waiting for their reader are written whenever it can take more.
  void WatchOutput(OutputQueue* output) { output_ = output; }
  // An adapter's descriptor (a due-time timer, a wake from another thread, the discovery
  // group): `readable` runs, at most once a turn, before the turn's timer, datagram or line,
  // and must take what made it readable. `fd` is asked afresh at every turn; -1 leaves it out.
  struct Watch {
    std::function<int()> fd;
    std::function<void()> readable;
  };
  static constexpr size_t kMaxWatches = 8;
  void WatchDescriptor(Watch watch);

  // Runs until Quit, the end of the input (after its last line), or a signal.
  End Run(const Handlers& handlers);
  // Ends Run after the event being handled.
  void Quit() { quit_ = true; }
  // The signal that ended Run, 0 if none.
  int signalNumber() const { return signal_; }

  // Timers: periodic on the monotonic clock. A tick that falls behind by whole intervals
  // is not repeated to catch up, as a window timer does not. An interval of 0 counts as 1.
  void Start(TimerId id, uint32_t intervalMs) override;
  void Stop(TimerId id) override;

 private:
  struct Timer {
    bool running = false;
    Clock::time_point due{};
    Clock::duration interval{};
  };
  static size_t Index(TimerId id) { return id == TimerId::Timer1 ? 0 : 1; }
  // The due timer with the earliest deadline, or -1.
  int DueTimer(Clock::time_point now) const;
  int PollTimeoutMs(Clock::time_point now) const;
  bool HasLine() const;
  void TakeLine(std::string& line, bool& tooLong);
  void ReadInput();

  std::array<Timer, 2> timers_{};
  const PosixUdpSocket* socket_ = nullptr;
  OutputQueue* output_ = nullptr;
  int inputFd_ = 0;
  bool inputEnded_ = false;
  std::string input_;
  bool discarding_ = false;  // inside the rest of a line that was too long
  int signalPipe_[2] = {-1, -1};
  bool quit_ = false;
  int signal_ = 0;
  pace::ArrivalTurns turns_;
  std::vector<Watch> watches_;
};

}  // namespace tamboril::posix
