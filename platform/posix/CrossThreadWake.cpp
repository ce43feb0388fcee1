#include "platform/posix/CrossThreadWake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tamboril::posix {

CrossThreadWake::CrossThreadWake() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error(std::string("CrossThreadWake: ") + std::strerror(errno));
}

CrossThreadWake::~CrossThreadWake() { ::close(fd_); }

void CrossThreadWake::Post() {
  const uint64_t one = 1;
  // EAGAIN only when the counter is full, which still wakes the reader.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool CrossThreadWake::Take() {
  uint64_t count = 0;
  ssize_t n;
  do {
    n = ::read(fd_, &count, sizeof count);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof count) && count > 0;
}

}  // namespace tamboril::posix
