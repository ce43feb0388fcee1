#pragma once
// UdpSocket over a POSIX datagram socket: IPv4, all local addresses, no address reuse, so
// that a second program binding the same port fails as it does on Windows.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ports/Socket.h"

namespace tamboril::posix {

class PosixUdpSocket final : public UdpSocket {
 public:
  // The largest datagram read whole; the rest of a longer one would be lost.
  static constexpr size_t kMaxDatagram = 65535;

  PosixUdpSocket() = default;
  ~PosixUdpSocket() override;
  PosixUdpSocket(const PosixUdpSocket&) = delete;
  PosixUdpSocket& operator=(const PosixUdpSocket&) = delete;

  Status Close() override;
  void SetLocalPort(int32_t port) override { localPort_ = port; }
  // The first non-loopback IPv4 address of an interface that is up, else 127.0.0.1.
  std::string LocalIP() override;
  void SetProtocol(int32_t protocol) override { protocol_ = protocol; }
  Status Bind() override;
  bool ReadDatagram(std::string& bytes, Endpoint& from) override;
  Status SendTo(const Endpoint& to, std::string_view bytes) override;

  // The descriptor to poll for arrivals; -1 while closed.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  // Where each datagram lands first: allocated once, never cleared, so that a read costs
  // the datagram's own bytes and not a 64 KB fill.
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kMaxDatagram);
  int32_t localPort_ = 0;
  int32_t protocol_ = kProtocolUdp;
};

}  // namespace tamboril::posix
