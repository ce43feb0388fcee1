#pragma once
// What every UDP adapter must do the same way, decided once: a port outside 0..65535 and a
// second bind fail before the system is asked; closing a closed socket succeeds; a closed
// socket receives nothing and sends nothing; a datagram is read whole into one buffer of
// udp::kMaxDatagram bytes; a bound socket asks the system for a receive queue of
// kReceiveQueueBytes. An adapter supplies only the system calls.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ports/Socket.h"

namespace tamboril {

class UdpSocketBase : public UdpSocket {
 public:
  Status Bind(int32_t port) final;
  Status Close() final;
  bool Receive(std::string& bytes, Endpoint& from) final;
  Status SendTo(const Endpoint& to, std::string_view bytes) final;

 protected:
  // `origin` names the adapter in failures ("PosixUdpSocket").
  explicit UdpSocketBase(std::string origin) : origin_(std::move(origin)) {}

  // Room for a burst of a few thousand small datagrams while the owner's thread is busy (a
  // repaint, a box): the system's default holds a few hundred. The system may grant less.
  static constexpr int32_t kReceiveQueueBytes = 1 << 20;

  virtual bool IsOpen() const = 0;
  // Opens a socket bound to `port` on every local IPv4 address, with a receive queue of
  // `queueBytes` if the system grants it (a refusal is no failure); nothing open on failure.
  virtual Status SystemBind(uint16_t port, int32_t queueBytes) = 0;
  // Closes the open socket; it is forgotten even when the system reports a failure.
  virtual Status SystemClose() = 0;
  // One datagram into `buffer` (udp::kMaxDatagram bytes): its size, or -1 when none waits.
  virtual int64_t SystemReceive(char* buffer, Endpoint& from) = 0;
  virtual Status SystemSendTo(const Endpoint& to, std::string_view bytes) = 0;

  Status Fail(const char* what, std::string message) const {
    return Status::Fail(origin_ + "::" + what, std::move(message));
  }

 private:
  std::string origin_;
  // Where each datagram lands first: allocated once, never cleared, so that a read costs the
  // datagram's own bytes and not a 64 KB fill.
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(udp::kMaxDatagram);
};

}  // namespace tamboril
