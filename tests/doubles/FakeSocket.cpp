#include "tests/doubles/FakeSocket.h"

namespace tamboril::test {

void FakeSocket::Record(std::string call) {
  Note(journal, "socket." + call);
  calls.push_back(std::move(call));
}

Status FakeSocket::Close() {
  Record("Close");
  if (closeFails) return Status::Fail("FakeSocket::Close", "injected close failure");
  bound = false;
  boundPort = 0;
  return Status::Ok();
}

std::string FakeSocket::LocalIP() {
  Record("LocalIP");
  return localIp;
}

Status FakeSocket::Bind(int32_t port) {
  Record("Bind " + std::to_string(port));
  if (onBind) onBind();
  if (portTaken) return Status::Fail("FakeSocket::Bind", "address already in use");
  if (bound) return Status::Fail("FakeSocket::Bind", "already bound");
  bound = true;
  boundPort = port;
  return Status::Ok();
}

bool FakeSocket::Receive(std::string& bytes, Endpoint& from) {
  if (incoming.empty()) return false;
  bytes = incoming.front().bytes;
  from = incoming.front().peer;
  incoming.pop_front();
  return true;
}

Status FakeSocket::SendTo(const Endpoint& to, std::string_view bytes) {
  Record("SendTo");
  replies.push_back({std::string(bytes), to});
  return Status::Ok();
}

}  // namespace tamboril::test
