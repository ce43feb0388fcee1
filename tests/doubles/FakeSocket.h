#pragma once
// UdpSocket double: datagrams are queued by the test with their sender, replies are kept,
// and the port can be "taken" so that Bind fails as it would with another program on it.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ports/Socket.h"
#include "tests/doubles/Journal.h"

namespace tamboril::test {

struct Datagram {
  std::string bytes;
  Endpoint peer;
};

class FakeSocket final : public UdpSocket {
 public:
  Status Bind(int32_t port) override;
  Status Close() override;
  std::string LocalIP() override;
  bool Receive(std::string& bytes, Endpoint& from) override;
  Status SendTo(const Endpoint& to, std::string_view bytes) override;

  // Injection.
  std::string localIp = "1.2.3.4";
  bool portTaken = false;   // Bind fails
  bool closeFails = false;  // Close fails
  std::function<void()> onBind;  // runs inside Bind, before it succeeds or fails
  void Queue(std::string bytes, Endpoint from) { incoming.push_back({std::move(bytes), from}); }

  // What was asked.
  std::vector<std::string> calls;  // "Close", "LocalIP", "Bind 10002", ...
  std::vector<Datagram> replies;
  std::deque<Datagram> incoming;
  bool bound = false;
  int32_t boundPort = 0;
  Journal* journal = nullptr;

 private:
  void Record(std::string call);
};

}  // namespace tamboril::test
