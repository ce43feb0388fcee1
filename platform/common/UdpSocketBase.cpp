#include "platform/common/UdpSocketBase.h"

namespace tamboril {

Status UdpSocketBase::Bind(int32_t port) {
  if (port < udp::kLowestPort || port > udp::kHighestPort) {
    return Fail("Bind", "port " + std::to_string(port) + " is out of range");
  }
  if (IsOpen()) return Fail("Bind", "the socket is already bound");
  return SystemBind(static_cast<uint16_t>(port), kReceiveQueueBytes);
}

Status UdpSocketBase::Close() {
  if (!IsOpen()) return Status::Ok();
  return SystemClose();
}

bool UdpSocketBase::Receive(std::string& bytes, Endpoint& from) {
  if (!IsOpen()) return false;
  const int64_t n = SystemReceive(buffer_.get(), from);
  if (n < 0) return false;
  bytes.assign(buffer_.get(), static_cast<size_t>(n));
  return true;
}

Status UdpSocketBase::SendTo(const Endpoint& to, std::string_view bytes) {
  if (!IsOpen()) return Fail("SendTo", "the socket is not bound");
  return SystemSendTo(to, bytes);
}

}  // namespace tamboril
