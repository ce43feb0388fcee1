#pragma once
// The UDP socket as the core uses it: bind one port, take the datagrams that arrived, each with
// its sender, and send bytes back to a sender.
#include <cstddef>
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

// What every adapter keeps, so that the core sees one socket whatever the system.
namespace udp {
// The largest UDP payload; a datagram is always read whole.
inline constexpr size_t kMaxDatagram = 65535;
inline constexpr int32_t kLowestPort = 0;
inline constexpr int32_t kHighestPort = 65535;
}  // namespace udp

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  // Binds UDP `port` on every local IPv4 address. Fails, binding nothing, for a port outside
  // 0..65535, while already bound (Close first), or when the system refuses (port taken).
  virtual Status Bind(int32_t port) = 0;
  // Closing a socket that is not open succeeds, so Close may run any number of times.
  virtual Status Close() = 0;
  // The machine's local address as dotted text.
  virtual std::string LocalIP() = 0;
  // Takes the oldest datagram that arrived, whole, into `bytes` (reusing its storage), with
  // its sender. False when none is waiting or the socket is closed. The core pulls rather
  // than being pushed to, so that what arrives while it is busy waits in the system's buffer.
  virtual bool Receive(std::string& bytes, Endpoint& from) = 0;
  virtual Status SendTo(const Endpoint& to, std::string_view bytes) = 0;
};

}  // namespace tamboril
