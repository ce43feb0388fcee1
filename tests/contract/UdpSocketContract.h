#pragma once
// What every UdpSocket adapter must do, written once and run against each of them: natively
// under gtest and under Wine by tamboril-wintest.exe. Plain C++ over the port and a small
// rig that each platform supplies; failed checks come back as text, so that either test
// program can report them its own way.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ports/Socket.h"
#include "tests/contract/Checks.h"

namespace tamboril::contract {

// What a platform lends the contract. Every wait is bounded, so that a broken adapter fails
// a check instead of hanging the run.
class UdpSocketRig {
 public:
  // A plain socket of the system on 127.0.0.1, on a port of the system's choosing.
  class Peer {
   public:
    virtual ~Peer() = default;
    virtual uint16_t port() const = 0;
    // False unless the whole datagram was sent.
    virtual bool SendTo(uint16_t port, std::string_view bytes) = 0;
    // The next datagram that reaches this peer; nothing when none comes in time.
    virtual std::optional<std::string> Receive() = 0;
  };
  // A port bound by a socket that is not the adapter's, as another program would; it is free
  // again when this goes.
  class Hold {
   public:
    virtual ~Hold() = default;
  };

  virtual ~UdpSocketRig() = default;
  // The adapter's name as its failures give it: "PosixUdpSocket" in "PosixUdpSocket::Bind".
  virtual std::string Adapter() const = 0;
  // A new adapter, not bound; it lives as long as the rig.
  virtual UdpSocket& NewSocket() = 0;
  virtual std::unique_ptr<Peer> NewPeer() = 0;
  // True once `socket` has a datagram waiting to be taken; false when none comes in time.
  virtual bool AwaitDatagram(UdpSocket& socket) = 0;
  // Null when the port cannot be bound now.
  virtual std::unique_ptr<Hold> HoldPort(uint16_t port) = 0;
};

inline constexpr uint32_t kLoopback = 0x7F000001;
// The largest payload of an IPv4 datagram: 65535 less the IP and UDP headers.
inline constexpr size_t kLargestIpv4Payload = 65507;

namespace detail {

inline std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
  return bytes;
}

inline void FailsFrom(Checks& check, const Status& s, const std::string& origin, const std::string& what) {
  check(!s.ok() && s.failure().origin == origin, what + " fails from " + origin + ": " + s.Describe());
}

// Whether `socket` behaves as one that holds no port: nothing to take, nothing sent.
inline void BindsNothing(Checks& check, UdpSocketRig& rig, UdpSocket& socket, const std::string& after) {
  std::string bytes;
  Endpoint from;
  check(!socket.Receive(bytes, from), "after " + after + " nothing is received");
  FailsFrom(check, socket.SendTo(Endpoint{kLoopback, 9}, "x"), rig.Adapter() + "::SendTo",
            "after " + after + " SendTo");
}

// Sends `bytes` from `peer` to `port` and takes them from `socket`.
inline bool Deliver(Checks& check, UdpSocketRig& rig, UdpSocket& socket, UdpSocketRig::Peer& peer,
                    uint16_t port, std::string_view bytes, std::string& got, Endpoint& from) {
  const std::string size = std::to_string(bytes.size()) + "-byte datagram";
  check(peer.SendTo(port, bytes), "the peer sends a " + size);
  const bool arrived = rig.AwaitDatagram(socket);
  check(arrived, "a " + size + " is announced");
  if (!arrived) return false;
  const bool taken = socket.Receive(got, from);
  check(taken, "a " + size + " is taken");
  return taken;
}

inline bool IsDottedIpv4(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
      value = value * 10 + (text[i++] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    if (++parts < 4 && (i >= text.size() || text[i++] != '.')) return false;
  }
  return i == text.size();
}

}  // namespace detail

// One case: `port` is a UDP port the run may bind, and `port` + 1 too.
struct UdpSocketCase {
  const char* name;
  void (*run)(UdpSocketRig& rig, uint16_t port, Checks& check);
};

inline void PortsOutsideTheRangeFailAndBindNothing(UdpSocketRig& rig, uint16_t port, Checks& check) {
  const int32_t outside[] = {-1, 65536, std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max()};
  for (const int32_t bad : outside) {
    UdpSocket& s = rig.NewSocket();
    const std::string what = "Bind(" + std::to_string(bad) + ")";
    detail::FailsFrom(check, s.Bind(bad), rig.Adapter() + "::Bind", what);
    detail::BindsNothing(check, rig, s, what);
    check(s.Bind(port).ok(), "after " + what + " the socket still binds");
    check(s.Close().ok(), "Close");
  }
  // The ends of the range are ports like any other; 0 lets the system choose.
  for (const int32_t edge : {0, 65535}) {
    UdpSocket& s = rig.NewSocket();
    const Status bound = s.Bind(edge);
    check(bound.ok(), "Bind(" + std::to_string(edge) + "): " + bound.Describe());
    check(s.Close().ok(), "Close");
  }
}

inline void SecondBindFailsAndKeepsTheFirst(UdpSocketRig& rig, uint16_t port, Checks& check) {
  UdpSocket& s = rig.NewSocket();
  check(s.Bind(port).ok(), "the first Bind succeeds");
  detail::FailsFrom(check, s.Bind(port), rig.Adapter() + "::Bind", "a second Bind of the same port");
  detail::FailsFrom(check, s.Bind(port + 1), rig.Adapter() + "::Bind", "a second Bind of another port");
  check(rig.HoldPort(static_cast<uint16_t>(port + 1)) != nullptr, "the other port was not bound");
  auto peer = rig.NewPeer();
  std::string got;
  Endpoint from;
  if (detail::Deliver(check, rig, s, *peer, port, "still", got, from)) {
    check(got == "still", "the first port still receives");
  }
}

inline void CloseSucceedsAnyNumberOfTimesAndFreesThePort(UdpSocketRig& rig, uint16_t port, Checks& check) {
  UdpSocket& s = rig.NewSocket();
  check(s.Close().ok(), "Close of a socket never bound succeeds");
  check(s.Bind(port).ok(), "Bind");
  check(s.Close().ok(), "Close of the bound socket succeeds");
  check(s.Close().ok(), "a second Close succeeds");
  check(s.Close().ok(), "a third Close succeeds");
  check(rig.HoldPort(port) != nullptr, "after Close the port is free for another program");
  check(s.Bind(port).ok(), "and for the socket itself");
}

inline void ClosedSocketReceivesNothingAndCannotSend(UdpSocketRig& rig, uint16_t port, Checks& check) {
  UdpSocket& never = rig.NewSocket();
  detail::BindsNothing(check, rig, never, "no Bind");

  // A datagram still waiting when the socket closes goes with it.
  UdpSocket& s = rig.NewSocket();
  check(s.Bind(port).ok(), "Bind");
  auto peer = rig.NewPeer();
  check(peer->SendTo(port, "late"), "the peer sends");
  check(rig.AwaitDatagram(s), "the datagram is announced");
  check(s.Close().ok(), "Close");
  detail::BindsNothing(check, rig, s, "Close");
}

inline void DatagramsArriveWholeInOrderWithTheirSender(UdpSocketRig& rig, uint16_t port, Checks& check) {
  UdpSocket& s = rig.NewSocket();
  check(s.Bind(port).ok(), "Bind");
  auto peer = rig.NewPeer();
  const Endpoint sender{kLoopback, peer->port()};
  // Embedded NULs, the largest datagram (after one that is small, so that the buffer is
  // reused), and an empty one (after the largest, so that nothing of it is left over).
  const std::string sent[] = {std::string("/__PING\0,\0\0\0", 12), detail::Pattern(kLargestIpv4Payload),
                              std::string()};
  for (const std::string& bytes : sent) check(peer->SendTo(port, bytes), "the peer sends");
  std::string got = "old";
  for (const std::string& bytes : sent) {
    const std::string size = std::to_string(bytes.size()) + "-byte datagram";
    Endpoint from;
    const bool arrived = rig.AwaitDatagram(s);
    check(arrived, "the " + size + " is announced");
    if (!arrived) return;
    check(s.Receive(got, from), "the " + size + " is taken");
    check(got == bytes, "the " + size + " is read whole, in order (got " + std::to_string(got.size()) + ")");
    check(from == sender, "the " + size + " names its sender");
  }
  Endpoint from;
  check(!s.Receive(got, from), "when nothing more waits, Receive gives nothing");
}

inline void ReplyReachesTheSender(UdpSocketRig& rig, uint16_t port, Checks& check) {
  UdpSocket& s = rig.NewSocket();
  check(s.Bind(port).ok(), "Bind");
  auto peer = rig.NewPeer();
  std::string got;
  Endpoint from;
  if (!detail::Deliver(check, rig, s, *peer, port, "ping", got, from)) return;
  for (const std::string& reply : {std::string("pong"), detail::Pattern(kLargestIpv4Payload)}) {
    const std::string size = std::to_string(reply.size()) + "-byte reply";
    const Status sent = s.SendTo(from, reply);
    check(sent.ok(), "the " + size + " is sent: " + sent.Describe());
    check(peer->Receive() == reply, "the " + size + " reaches the sender whole");
  }
}

inline void TooLargeDatagramIsNotSent(UdpSocketRig& rig, uint16_t port, Checks& check) {
  UdpSocket& s = rig.NewSocket();
  check(s.Bind(port).ok(), "Bind");
  auto peer = rig.NewPeer();
  const Endpoint to{kLoopback, peer->port()};
  for (const size_t size : {kLargestIpv4Payload + 1, udp::kMaxDatagram + 1}) {
    detail::FailsFrom(check, s.SendTo(to, std::string(size, 'x')), rig.Adapter() + "::SendTo",
                      "SendTo of " + std::to_string(size) + " bytes");
  }
  check(s.SendTo(to, "after").ok(), "the socket still sends");
  check(peer->Receive() == "after", "and the peer gets nothing of what failed");
}

inline void HeldPortFailsBindAndBindsNothing(UdpSocketRig& rig, uint16_t port, Checks& check) {
  UdpSocket& s = rig.NewSocket();
  {
    auto held = rig.HoldPort(port);
    check(held != nullptr, "another program holds the port");
    detail::FailsFrom(check, s.Bind(port), rig.Adapter() + "::Bind", "Bind of a held port");
    detail::BindsNothing(check, rig, s, "Bind of a held port");
    check(s.Close().ok(), "Close after the failed Bind");
  }
  check(s.Bind(port).ok(), "once the other program lets go, the socket binds the port");
  auto peer = rig.NewPeer();
  std::string got;
  Endpoint from;
  if (detail::Deliver(check, rig, s, *peer, port, "now", got, from)) check(got == "now", "and receives");
}

// A burst that comes while the owner is busy (a repaint, a box) waits for it whole: the
// system's default queue holds about 256 small datagrams, the one the adapter asks for
// several times that, and a machine that grants only its default maximum still holds 512.
inline void BurstWaitsWholeWhileNothingIsRead(UdpSocketRig& rig, uint16_t port, Checks& check) {
  constexpr int kBurst = 400;
  UdpSocket& s = rig.NewSocket();
  check(s.Bind(port).ok(), "Bind");
  auto peer = rig.NewPeer();
  const std::string ping("/__PING\0,\0\0\0", 12);
  for (int i = 0; i < kBurst; ++i) {
    if (!peer->SendTo(port, ping)) {
      check(false, "the peer sends datagram " + std::to_string(i));
      return;
    }
  }
  check(rig.AwaitDatagram(s), "the burst is announced");
  int taken = 0;
  std::string got;
  Endpoint from;
  while (s.Receive(got, from)) ++taken;
  check(taken == kBurst, "all " + std::to_string(kBurst) + " datagrams of the burst are taken (got " +
                             std::to_string(taken) + ")");
}

inline void LocalIpIsDottedIpv4(UdpSocketRig& rig, uint16_t, Checks& check) {
  const std::string ip = rig.NewSocket().LocalIP();
  check(detail::IsDottedIpv4(ip), "LocalIP is a dotted IPv4 address: \"" + ip + "\"");
}

inline constexpr UdpSocketCase kUdpSocketCases[] = {
    {"PortsOutsideTheRangeFailAndBindNothing", PortsOutsideTheRangeFailAndBindNothing},
    {"SecondBindFailsAndKeepsTheFirst", SecondBindFailsAndKeepsTheFirst},
    {"CloseSucceedsAnyNumberOfTimesAndFreesThePort", CloseSucceedsAnyNumberOfTimesAndFreesThePort},
    {"ClosedSocketReceivesNothingAndCannotSend", ClosedSocketReceivesNothingAndCannotSend},
    {"DatagramsArriveWholeInOrderWithTheirSender", DatagramsArriveWholeInOrderWithTheirSender},
    {"ReplyReachesTheSender", ReplyReachesTheSender},
    {"TooLargeDatagramIsNotSent", TooLargeDatagramIsNotSent},
    {"HeldPortFailsBindAndBindsNothing", HeldPortFailsBindAndBindsNothing},
    {"BurstWaitsWholeWhileNothingIsRead", BurstWaitsWholeWhileNothingIsRead},
    {"LocalIpIsDottedIpv4", LocalIpIsDottedIpv4},
};

}  // namespace tamboril::contract
