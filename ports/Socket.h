#pragma once
// The UDP socket, shaped as the start-up and the arrival handler use it.
#include <cstdint>
#include <string>
#include <string_view>

#include "ports/Status.h"

namespace tamboril {

// An IPv4 sender, in host byte order. Opaque to the core: it is only handed back.
struct Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

constexpr int32_t kProtocolUdp = 1;

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  // Closing a socket that is not open succeeds.
  virtual Status Close() = 0;
  virtual void SetLocalPort(int32_t port) = 0;
  // The machine's local address as dotted text.
  virtual std::string LocalIP() = 0;
  virtual void SetProtocol(int32_t protocol) = 0;
  // Binds the local port set before, on all local addresses.
  virtual Status Bind() = 0;
  // Reads the pending datagram whole into `bytes` (reusing its storage). False when none.
  virtual bool ReadDatagram(std::string& bytes, Endpoint& from) = 0;
  virtual Status SendTo(const Endpoint& to, std::string_view bytes) = 0;
};

}  // namespace tamboril
