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
namespace {

Status SystemFailure(const char* origin, int error) {
  return Status::Fail(origin, std::strerror(error));
}

}  // namespace

PosixUdpSocket::~PosixUdpSocket() { (void)Close(); }

Status PosixUdpSocket::Close() {
  if (fd_ < 0) return Status::Ok();
  const int fd = fd_;
  fd_ = -1;  // forgotten even when close reports an error: the descriptor is gone either way
  if (::close(fd) != 0 && errno != EINTR) return SystemFailure("PosixUdpSocket::Close", errno);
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

Status PosixUdpSocket::Bind() {
  if (fd_ >= 0) return Status::Fail("PosixUdpSocket::Bind", "the socket is already bound");
  if (protocol_ != kProtocolUdp) {
    return Status::Fail("PosixUdpSocket::Bind", "protocol " + std::to_string(protocol_) + " is not UDP");
  }
  if (localPort_ < 0 || localPort_ > 65535) {
    return Status::Fail("PosixUdpSocket::Bind", "port " + std::to_string(localPort_) + " is out of range");
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemFailure("PosixUdpSocket::Bind", errno);

  // Off is the default; said here because the port's exclusiveness depends on it.
  const int reuse = 0;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(localPort_));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return Status::Fail("PosixUdpSocket::Bind",
                        "port " + std::to_string(localPort_) + ": " + std::strerror(error));
  }
  fd_ = fd;
  return Status::Ok();
}

bool PosixUdpSocket::ReadDatagram(std::string& bytes, Endpoint& from) {
  if (fd_ < 0) return false;
  sockaddr_in sender{};
  socklen_t senderSize = sizeof sender;
  ssize_t n;
  do {
    n = ::recvfrom(fd_, buffer_.get(), kMaxDatagram, 0, reinterpret_cast<sockaddr*>(&sender),
                   &senderSize);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    bytes.clear();
    return false;
  }
  bytes.assign(buffer_.get(), static_cast<size_t>(n));
  from.address = ntohl(sender.sin_addr.s_addr);
  from.port = ntohs(sender.sin_port);
  return true;
}

Status PosixUdpSocket::SendTo(const Endpoint& to, std::string_view bytes) {
  if (fd_ < 0) return Status::Fail("PosixUdpSocket::SendTo", "the socket is not bound");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(to.address);
  address.sin_port = htons(to.port);
  ssize_t n;
  do {
    n = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return SystemFailure("PosixUdpSocket::SendTo", errno);
  return Status::Ok();
}

}  // namespace tamboril::posix
