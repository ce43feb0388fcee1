#include "platform/posix/PosixUdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamboril::posix {
PosixUdpSocket::~PosixUdpSocket() { (void)Close(); }

Status PosixUdpSocket::SystemClose() {
  const int fd = fd_;
  fd_ = -1;  // forgotten even when close reports an error: the descriptor is gone either way
  if (::close(fd) != 0 && errno != EINTR) return Fail("Close", std::strerror(errno));
  return Status::Ok();
}

std::string PosixUdpSocket::LocalIP() {
  std::string found = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    sockaddr_in address{};
    std::memcpy(&address, i->ifa_addr, sizeof address);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
      found = text;
      break;
    }
  }
  ::freeifaddrs(list);
  return found;
}

Status PosixUdpSocket::SystemBind(uint16_t port, int32_t queueBytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("Bind", std::strerror(errno));

  // Off is the default; said here because the port's exclusiveness depends on it.
  const int reuse = 0;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queueBytes, sizeof queueBytes);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail("Bind", "port " + std::to_string(port) + ": " + std::strerror(error));
  }
  fd_ = fd;
  return Status::Ok();
}

int64_t PosixUdpSocket::SystemReceive(char* buffer, Endpoint& from) {
  sockaddr_in sender{};
  socklen_t senderSize = sizeof sender;
  ssize_t n;
  do {
    n = ::recvfrom(fd_, buffer, udp::kMaxDatagram, 0, reinterpret_cast<sockaddr*>(&sender),
                   &senderSize);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  from.address = ntohl(sender.sin_addr.s_addr);
  from.port = ntohs(sender.sin_port);
  return n;
}

Status PosixUdpSocket::SystemSendTo(const Endpoint& to, std::string_view bytes) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(to.address);
  address.sin_port = htons(to.port);
  ssize_t n;
  do {
    n = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail("SendTo", std::strerror(errno));
  return Status::Ok();
}

}  // namespace tamboril::posix
