// The native adapters on their own: the socket against the contract that both adapters keep
// (tests/contract), the poll loop with real descriptors, the dump MIDI device's header rules.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/EventLoop.h"
#include "platform/posix/PosixSystem.h"
#include "platform/posix/PosixUdpSocket.h"
#include "tests/contract/UdpSocketContract.h"

namespace tamboril::contract {
// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const UdpSocketCase& c, std::ostream* out) { *out << c.name; }
}  // namespace tamboril::contract

namespace tamboril::posix {
namespace {

constexpr int32_t kPort = 10002;
// The contract needs no particular port: one apart from the plug-in's (and the next one).
constexpr uint16_t kContractPort = 10102;
constexpr uint32_t kLoopback = contract::kLoopback;
constexpr int kWaitMs = 5000;  // only a broken adapter waits this long

// A plain socket of the test's own on the loopback, an ephemeral port.
class LoopbackPeer final : public contract::UdpSocketRig::Peer {
 public:
  LoopbackPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackPeer() override { ::close(fd_); }
  bool SendTo(uint16_t port, std::string_view bytes) override {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(port);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
  }
  std::optional<std::string> Receive() override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) != 1) return std::nullopt;
    std::string buffer(70000, '\0');
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }
  uint16_t port() const override { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

bool WaitReadable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, kWaitMs) == 1;
}

class PosixRig final : public contract::UdpSocketRig {
 public:
  std::string Adapter() const override { return "PosixUdpSocket"; }
  UdpSocket& NewSocket() override { return *sockets_.emplace_back(std::make_unique<PosixUdpSocket>()); }
  std::unique_ptr<UdpSocketRig::Peer> NewPeer() override { return std::make_unique<LoopbackPeer>(); }
  bool AwaitDatagram(UdpSocket& socket) override {
    return WaitReadable(dynamic_cast<PosixUdpSocket&>(socket).fd());
  }
  std::unique_ptr<Hold> HoldPort(uint16_t port) override {
    auto held = std::make_unique<HeldPort>();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (held->fd < 0 || ::bind(held->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return nullptr;
    return held;
  }

 private:
  struct HeldPort final : Hold {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~HeldPort() override { ::close(fd); }
  };
  std::vector<std::unique_ptr<PosixUdpSocket>> sockets_;
};

class UdpSocketContract : public ::testing::TestWithParam<contract::UdpSocketCase> {};

TEST_P(UdpSocketContract, Holds) {
  PosixRig rig;
  contract::Checks checks;
  GetParam().run(rig, kContractPort, checks);
  for (const std::string& failure : checks.failures()) ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(PosixUdpSocket, UdpSocketContract, ::testing::ValuesIn(contract::kUdpSocketCases),
                         [](const auto& test) { return std::string(test.param.name); });

// What only POSIX says: the system's own words, and the descriptor left closed.
TEST(PosixUdpSocket, TakenPortSaysAddressInUseAndKeepsNoDescriptor) {
  PosixUdpSocket first, second;
  ASSERT_TRUE(first.Bind(kContractPort).ok());
  const Status taken = second.Bind(kContractPort);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.failure().origin, "PosixUdpSocket::Bind");
  EXPECT_NE(taken.failure().message.find("Address already in use"), std::string::npos);
  EXPECT_EQ(second.fd(), -1);
  ASSERT_TRUE(first.Close().ok());
  EXPECT_TRUE(second.Bind(kContractPort).ok()) << "the port is free again once closed";
}

// --- the loop ---

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseWrite();
    ::close(fds_[0]);
  }
  int read() const { return fds_[0]; }
  void Write(const std::string& s) { ASSERT_EQ(::write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void CloseWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(EventLoop, HandsOutLinesOneAtATimeThenEndsWithItsInput) {
  EventLoop loop;
  Pipe input;
  loop.SetInput(input.read());
  input.Write("state\r\n\nslider 120\nquit");  // the last line has no LF
  input.CloseWrite();
  std::vector<std::string> lines;
  EventLoop::Handlers h;
  h.line = [&](std::string_view l, bool tooLong) {
    EXPECT_FALSE(tooLong);
    lines.emplace_back(l);
  };
  EXPECT_EQ(loop.Run(h), EventLoop::End::EndOfInput);
  EXPECT_EQ(lines, (std::vector<std::string>{"state\r", "", "slider 120", "quit"}));
}

TEST(EventLoop, OverlongLineIsCutAndItsRestDropped) {
  EventLoop loop;
  Pipe input;
  loop.SetInput(input.read());
  input.Write(std::string(EventLoop::kMaxLine + 100, 'x') + "\nnext\n");
  input.CloseWrite();
  std::vector<std::pair<size_t, bool>> lines;
  EventLoop::Handlers h;
  h.line = [&](std::string_view l, bool tooLong) { lines.emplace_back(l.size(), tooLong); };
  loop.Run(h);
  EXPECT_EQ(lines, (std::vector<std::pair<size_t, bool>>{{EventLoop::kMaxLine, true}, {4, false}}));
}

TEST(EventLoop, QuitEndsTheRunAfterTheEventBeingHandled) {
  EventLoop loop;
  Pipe input;
  loop.SetInput(input.read());
  input.Write("a\nb\n");
  std::vector<std::string> lines;
  EventLoop::Handlers h;
  h.line = [&](std::string_view l, bool) {
    lines.emplace_back(l);
    loop.Quit();
  };
  EXPECT_EQ(loop.Run(h), EventLoop::End::Quit);
  EXPECT_EQ(lines, std::vector<std::string>{"a"});
}

TEST(EventLoop, DatagramSentBeforeALineIsHandledFirst) {
  PosixUdpSocket s;
  ASSERT_TRUE(s.Bind(kPort).ok());
  EventLoop loop;
  loop.WatchSocket(&s);
  Pipe input;
  loop.SetInput(input.read());
  LoopbackPeer peer;
  ASSERT_TRUE(peer.SendTo(kPort, "d1"));
  input.Write("state\n");
  input.CloseWrite();
  std::vector<std::string> order;
  EventLoop::Handlers h;
  h.datagram = [&] {
    std::string bytes;
    Endpoint from;
    while (s.Receive(bytes, from)) order.push_back("datagram " + bytes);
  };
  h.line = [&](std::string_view l, bool) { order.emplace_back(l); };
  EXPECT_EQ(loop.Run(h), EventLoop::End::EndOfInput);
  EXPECT_EQ(order, (std::vector<std::string>{"datagram d1", "state"}));
}

// The loop carries out the core's turns: a flood lets a waiting line in after one turn.
TEST(EventLoop, AFloodLetsAWaitingLineInAfterATurn) {
  PosixUdpSocket s;
  ASSERT_TRUE(s.Bind(kPort).ok());
  EventLoop loop;
  loop.WatchSocket(&s);
  Pipe input;
  loop.SetInput(input.read());
  LoopbackPeer peer;
  constexpr int kFlood = pace::ArrivalTurns::kMostPerTurn + 36;
  for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(peer.SendTo(kPort, "d"));
  ASSERT_TRUE(WaitReadable(s.fd()));
  input.Write("state\n");
  input.CloseWrite();
  int datagrams = 0;
  int beforeLine = -1;
  EventLoop::Handlers h;
  h.datagram = [&] {
    std::string bytes;
    Endpoint from;
    if (s.Receive(bytes, from)) ++datagrams;
  };
  h.line = [&](std::string_view, bool) { beforeLine = datagrams; };
  EXPECT_EQ(loop.Run(h), EventLoop::End::EndOfInput);
  EXPECT_EQ(beforeLine, pace::ArrivalTurns::kMostPerTurn);
  EXPECT_EQ(datagrams, kFlood);
}

TEST(EventLoop, TimersTickUntilStoppedAndStopFromTheirOwnTick) {
  EventLoop loop;
  loop.SetInput(-1);
  std::vector<TimerId> ticks;
  EventLoop::Handlers h;
  h.timer = [&](TimerId id) {
    ticks.push_back(id);
    if (id == TimerId::Timer1) loop.Stop(TimerId::Timer1);  // as the tempo gate does
    if (ticks.size() == 4) loop.Quit();
  };
  loop.Start(TimerId::Timer1, 1);
  loop.Start(TimerId::Timer2, 3);
  EXPECT_EQ(loop.Run(h), EventLoop::End::Quit);
  EXPECT_EQ(ticks, (std::vector<TimerId>{TimerId::Timer1, TimerId::Timer2, TimerId::Timer2,
                                          TimerId::Timer2}));
}

TEST(EventLoop, SignalEndsTheRun) {
  EventLoop loop;
  loop.SetInput(-1);
  loop.Start(TimerId::Timer1, 1);
  EventLoop::Handlers h;
  h.timer = [&](TimerId) { std::raise(SIGTERM); };
  EXPECT_EQ(loop.Run(h), EventLoop::End::Signal);
  EXPECT_EQ(loop.signalNumber(), SIGTERM);
}

TEST(PosixSystem, FolderIsTheGivenOneOrTheExecutablesAndSeparatorIsSlash) {
  PosixSystem given("/tmp/x/");
  EXPECT_EQ(given.PluginFolder(), "/tmp/x/");
  EXPECT_EQ(given.PathSeparator(), '/');
  PosixSystem own;
  EXPECT_EQ(own.PluginFolder(), PosixSystem::ExecutableFolder());
  EXPECT_NE(own.PluginFolder(), ".");
}

TEST(PosixSystem, DecimalSeparatorIsAPointInTheCLocale) {
  ::setenv("LC_ALL", "C", 1);
  PosixSystem system;
  EXPECT_EQ(system.DecimalSeparator(), ".");
  ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace tamboril::posix
