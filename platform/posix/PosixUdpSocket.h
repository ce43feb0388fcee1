#pragma once
// UdpSocket over a POSIX datagram socket: IPv4, all local addresses, no address reuse, so
// that a second program binding the same port fails as it does on Windows.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/common/UdpSocketBase.h"

namespace tamboril::posix {

class PosixUdpSocket final : public UdpSocketBase {
 public:
  PosixUdpSocket() : UdpSocketBase("PosixUdpSocket") {}
  ~PosixUdpSocket() override;
  PosixUdpSocket(const PosixUdpSocket&) = delete;
  PosixUdpSocket& operator=(const PosixUdpSocket&) = delete;

  // The first non-loopback IPv4 address of an interface that is up, else 127.0.0.1.
  std::string LocalIP() override;

  // The descriptor to poll for arrivals; -1 while closed.
  int fd() const { return fd_; }

 private:
  bool IsOpen() const override { return fd_ >= 0; }
  Status SystemBind(uint16_t port, int32_t queueBytes) override;
  Status SystemClose() override;
  int64_t SystemReceive(char* buffer, Endpoint& from) override;
  Status SystemSendTo(const Endpoint& to, std::string_view bytes) override;

  int fd_ = -1;
};

}  // namespace tamboril::posix
