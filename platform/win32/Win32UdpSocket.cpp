#include "platform/win32/Win32UdpSocket.h"

#include <ws2tcpip.h>

#include "platform/win32/com/SystemCalls.h"

namespace tamboril::win32 {

namespace {
constexpr size_t kMaxDatagram = 65536;

std::string WsaText(const char* what, int error) {
  std::string message = std::string(what) + ": WSA error " + std::to_string(error);
  const std::string t = SystemMessage(static_cast<DWORD>(error));
  if (!t.empty()) message += " (" + t + ")";
  return message;
}
}  // namespace

Win32UdpSocket::Win32UdpSocket(HWND notify, UINT message) : notify_(notify), message_(message) {
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Win32UdpSocket::~Win32UdpSocket() {
  (void)Close();
  if (started_) WSACleanup();
}

Status Win32UdpSocket::Close() {
  if (socket_ != INVALID_SOCKET) {
    closesocket(socket_);  // also ends the WSAAsyncSelect notifications
    socket_ = INVALID_SOCKET;
  }
  return Status::Ok();
}

// The machine's address as the socket control reports it: the first IPv4 address of the
// host name, else the loopback address.
std::string Win32UdpSocket::LocalIP() {
  char name[256] = {};
  if (gethostname(name, sizeof name) == 0) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found != nullptr) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
      char text[INET_ADDRSTRLEN] = {};
      const char* shown = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      std::string result = shown != nullptr ? shown : "127.0.0.1";
      freeaddrinfo(found);
      return result;
    }
  }
  return "127.0.0.1";
}

Status Win32UdpSocket::Bind() {
  if (!started_) return Status::Fail("Win32UdpSocket::Bind", "Winsock did not start");
  if (protocol_ != kProtocolUdp) return Status::Fail("Win32UdpSocket::Bind", "protocol is not UDP");
  (void)Close();
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return Status::Fail("Win32UdpSocket::Bind", WsaText("socket", WSAGetLastError()));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<u_short>(port_));
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    closesocket(s);
    return Status::Fail("Win32UdpSocket::Bind",
                        WsaText(("port " + std::to_string(port_)).c_str(), error));
  }
  if (WSAAsyncSelect(s, notify_, message_, FD_READ) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    closesocket(s);
    return Status::Fail("Win32UdpSocket::Bind", WsaText("WSAAsyncSelect", error));
  }
  socket_ = s;
  return Status::Ok();
}

bool Win32UdpSocket::ReadDatagram(std::string& bytes, Endpoint& from) {
  if (socket_ == INVALID_SOCKET) return false;
  buffer_.resize(kMaxDatagram);
  for (;;) {
    sockaddr_in sender{};
    int senderSize = sizeof sender;
    const int n = recvfrom(socket_, buffer_.data(), static_cast<int>(buffer_.size()), 0,
                           reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (n == SOCKET_ERROR) {
      // An ICMP "port unreachable" for an earlier pong is reported here; it is no datagram.
      if (WSAGetLastError() == WSAECONNRESET) continue;
      return false;
    }
    bytes.assign(buffer_.data(), static_cast<size_t>(n));
    from.address = ntohl(sender.sin_addr.s_addr);
    from.port = ntohs(sender.sin_port);
    return true;
  }
}

Status Win32UdpSocket::SendTo(const Endpoint& to, std::string_view bytes) {
  if (socket_ == INVALID_SOCKET) return Status::Fail("Win32UdpSocket::SendTo", "socket is closed");
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(to.address);
  peer.sin_port = htons(to.port);
  if (sendto(socket_, bytes.data(), static_cast<int>(bytes.size()), 0,
             reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == SOCKET_ERROR) {
    return Status::Fail("Win32UdpSocket::SendTo", WsaText("sendto", WSAGetLastError()));
  }
  return Status::Ok();
}

}  // namespace tamboril::win32
