#include "platform/posix/PosixSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tamboril::posix {

PosixSystem::PosixSystem(std::string pluginFolder)
    : pluginFolder_(pluginFolder.empty() ? ExecutableFolder() : std::move(pluginFolder)) {}

void PosixSystem::Sleep(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

uint64_t PosixSystem::MonotonicMicros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

LocalTime PosixSystem::Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string PosixSystem::DecimalSeparator() {
  if (separator_.empty()) {
    // Built aside and assigned once: g++ 12 at -O3 warns of an overlap (-Wrestrict) that a
    // second assignment into the same string cannot have.
    std::string separator = ".";
    // "" takes the name from the environment; newlocale leaves setlocale's state alone.
    if (locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
      const char* radix = ::nl_langinfo_l(RADIXCHAR, numeric);
      if (radix != nullptr && radix[0] != '\0') separator = radix;
      ::freelocale(numeric);
    }
    separator_ = std::move(separator);
  }
  return separator_;
}

std::string PosixSystem::ExecutableFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return ".";
  return exe.parent_path().string();
}

OutputQueue::OutputQueue(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int fresh = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fresh >= 0) {
    fd_ = fresh;
    own_ = true;
  } else {
    // A socket cannot be opened afresh: it is put in non-blocking mode itself.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

OutputQueue::~OutputQueue() {
  if (own_) ::close(fd_);
}

void OutputQueue::Line(std::string_view line) {
  if (broken_) return;
  if (dropped_ != droppedTold_ && queue_.size() < kMaxPending / 2) {
    queue_ += "error " + std::to_string(dropped_ - droppedTold_) +
              " lines dropped: standard output was not read\n";
    droppedTold_ = dropped_;
  }
  if (queue_.size() + line.size() + 1 > kMaxPending) {
    ++dropped_;
    return;
  }
  queue_.append(line);
  queue_ += '\n';
  Flush();
}

bool OutputQueue::Flush() {
  while (!broken_ && !queue_.empty()) {
    const ssize_t n = ::write(fd_, queue_.data(), queue_.size());
    if (n > 0) {
      queue_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    broken_ = true;  // EPIPE and the like: nobody will ever read it
    queue_.clear();
  }
  return !broken_;
}

void OutputQueue::Drain(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (pending()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
    Flush();
  }
}

int OpenMissingStandardDescriptors() {
  int closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
    closed |= 1 << fd;
  }
  return closed;
}

}  // namespace tamboril::posix
