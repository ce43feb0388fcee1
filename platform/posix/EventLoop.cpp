#include "platform/posix/EventLoop.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/posix/PosixSystem.h"
#include "platform/posix/PosixUdpSocket.h"

namespace tamboril::posix {
namespace {

int g_signalWriteFd = -1;
struct sigaction g_previousInt {};
struct sigaction g_previousTerm {};

extern "C" void OnSignal(int signo) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signo);
  if (g_signalWriteFd >= 0) (void)!::write(g_signalWriteFd, &byte, 1);
  errno = saved;
}

}  // namespace

EventLoop::EventLoop() {
  if (::pipe2(signalPipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::runtime_error("EventLoop: cannot create the signal pipe");
  }
  // Never on 0, 1 or 2: a process started without them would read its own signals as input
  // and print into its signal pipe.
  for (int& end : signalPipe_) {
    if (end > 2) continue;
    const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw std::runtime_error("EventLoop: cannot move the signal pipe");
    ::close(end);
    end = moved;
  }
  g_signalWriteFd = signalPipe_[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a call that waits must return EINTR so that the signal ends the host.
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, &g_previousInt);
  ::sigaction(SIGTERM, &action, &g_previousTerm);
}

EventLoop::~EventLoop() {
  ::sigaction(SIGINT, &g_previousInt, nullptr);
  ::sigaction(SIGTERM, &g_previousTerm, nullptr);
  g_signalWriteFd = -1;
  ::close(signalPipe_[0]);
  ::close(signalPipe_[1]);
}

void EventLoop::Start(TimerId id, uint32_t intervalMs) {
  Timer& t = timers_[Index(id)];
  t.running = true;
  t.interval = std::chrono::milliseconds(std::max<uint32_t>(intervalMs, 1));
  t.due = Clock::now() + t.interval;
}

void EventLoop::Stop(TimerId id) { timers_[Index(id)].running = false; }

void EventLoop::WatchDescriptor(Watch watch) {
  if (watches_.size() >= kMaxWatches) throw std::logic_error("EventLoop: too many watches");
  watches_.push_back(std::move(watch));
}

int EventLoop::DueTimer(Clock::time_point now) const {
  int best = -1;
  for (size_t i = 0; i < timers_.size(); ++i) {
    const Timer& t = timers_[i];
    if (t.running && t.due <= now && (best < 0 || t.due < timers_[static_cast<size_t>(best)].due)) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

int EventLoop::PollTimeoutMs(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const Timer& t : timers_) {
    if (t.running) next = std::min(next, t.due);
  }
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  // Rounded up, so that the loop wakes at or after the deadline, never just before it.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 60'000));
}

bool EventLoop::HasLine() const {
  return input_.find('\n') != std::string::npos || input_.size() > kMaxLine ||
         (inputEnded_ && !input_.empty());
}

void EventLoop::TakeLine(std::string& line, bool& tooLong) {
  tooLong = false;
  const size_t end = input_.find('\n');
  if (end != std::string::npos && end <= kMaxLine) {
    line.assign(input_, 0, end);
    input_.erase(0, end + 1);
  } else if (input_.size() > kMaxLine) {
    line.assign(input_, 0, kMaxLine);
    tooLong = true;
    if (end != std::string::npos) {
      input_.erase(0, end + 1);
    } else {
      input_.clear();
      discarding_ = !inputEnded_;
    }
  } else {  // the last line, without its LF
    line.swap(input_);
    input_.clear();
  }
}

void EventLoop::ReadInput() {
  char buffer[4096];
  ssize_t n;
  do {
    n = ::read(inputFd_, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    inputEnded_ = true;
    if (discarding_) input_.clear();
    return;
  }
  std::string_view got(buffer, static_cast<size_t>(n));
  if (discarding_) {
    const size_t end = got.find('\n');
    if (end == std::string_view::npos) return;
    got.remove_prefix(end + 1);
    discarding_ = false;
  }
  input_.append(got);
}

EventLoop::End EventLoop::Run(const Handlers& handlers) {
  quit_ = false;
  std::string line;
  while (!quit_) {
    const bool lineReady = HasLine();
    if (inputEnded_ && !lineReady) return End::EndOfInput;
    pollfd fds[4 + kMaxWatches];
    nfds_t count = 0;
    fds[count++] = {signalPipe_[0], POLLIN, 0};
    const int socketFd = socket_ != nullptr ? socket_->fd() : -1;
    const nfds_t socketSlot = count;
    if (socketFd >= 0) fds[count++] = {socketFd, POLLIN, 0};
    const nfds_t inputSlot = count;
    // No more reading while a whole line waits: the buffer stays bounded.
    const bool readInput = inputFd_ >= 0 && !inputEnded_ && !lineReady;
    if (readInput) fds[count++] = {inputFd_, POLLIN, 0};
    const nfds_t outputSlot = count;
    const bool writeOutput = output_ != nullptr && output_->pending();
    if (writeOutput) fds[count++] = {output_->fd(), POLLOUT, 0};
    const nfds_t watchSlot = count;
    for (const Watch& w : watches_) fds[count++] = {w.fd(), POLLIN, 0};  // poll skips -1

    const int timeout = lineReady ? 0 : PollTimeoutMs(Clock::now());
    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      return End::Quit;
    }

    if ((fds[0].revents & POLLIN) != 0) {
      unsigned char signo = 0;
      if (::read(signalPipe_[0], &signo, 1) == 1) {
        signal_ = signo;
        return End::Signal;
      }
    }

    if (writeOutput && fds[outputSlot].revents != 0) output_->Flush();

    // The turn goes on after them, so that a descriptor that stays readable (a flood on the
    // discovery group) never starves the timers, the socket or the input.
    for (size_t i = 0; i < watches_.size(); ++i) {
      if (fds[watchSlot + i].fd >= 0 && fds[watchSlot + i].revents != 0) watches_[i].readable();
    }
    if (quit_) break;

    const int due = DueTimer(Clock::now());
    if (due >= 0) {
      Timer& t = timers_[static_cast<size_t>(due)];
      t.due += t.interval;
      const auto now = Clock::now();
      if (t.due <= now) t.due = now + t.interval;
      handlers.timer(due == 0 ? TimerId::Timer1 : TimerId::Timer2);
      continue;
    }

    const bool inputReadable = readInput && fds[inputSlot].revents != 0;
    const bool datagram = socketFd >= 0 && (fds[socketSlot].revents & (POLLIN | POLLERR)) != 0;
    const bool lineWaits = lineReady || inputReadable;
    if (turns_.TakeDatagram(datagram, lineWaits)) {
      handlers.datagram();
      continue;
    }

    if (inputReadable) ReadInput();
    if (HasLine()) {
      bool tooLong = false;
      TakeLine(line, tooLong);
      handlers.line(line, tooLong);
    }
  }
  return End::Quit;
}

}  // namespace tamboril::posix
