#include "platform/win32/Win32UdpSocket.h"

#include <ws2tcpip.h>

#include "platform/win32/com/SystemCalls.h"

namespace tamboril::win32 {

namespace {
std::string WsaText(const char* what, int error) {
  std::string message = std::string(what) + ": WSA error " + std::to_string(error);
  const std::string t = SystemMessage(static_cast<DWORD>(error));
  if (!t.empty()) message += " (" + t + ")";
  return message;
}
}  // namespace

Win32UdpSocket::Win32UdpSocket(HWND notify, UINT message)
    : UdpSocketBase("Win32UdpSocket"), notify_(notify), message_(message) {
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Win32UdpSocket::~Win32UdpSocket() {
  (void)Close();
  if (started_) WSACleanup();
}

Status Win32UdpSocket::SystemClose() {
  const SOCKET s = socket_;
  socket_ = INVALID_SOCKET;  // forgotten even when closing fails: the handle is gone either way
  if (closesocket(s) == SOCKET_ERROR) {  // also ends the WSAAsyncSelect notifications
    return Fail("Close", WsaText("closesocket", WSAGetLastError()));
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

Status Win32UdpSocket::SystemBind(uint16_t port, int32_t queueBytes) {
  if (!started_) return Fail("Bind", "Winsock did not start");
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return Fail("Bind", WsaText("socket", WSAGetLastError()));
  (void)setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&queueBytes),
                   sizeof queueBytes);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    closesocket(s);
    return Fail("Bind", WsaText(("port " + std::to_string(port)).c_str(), error));
  }
  if (WSAAsyncSelect(s, notify_, message_, FD_READ) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    closesocket(s);
    return Fail("Bind", WsaText("WSAAsyncSelect", error));
  }
  socket_ = s;
  return Status::Ok();
}

void Win32UdpSocket::PauseNotices() {
  if (socket_ != INVALID_SOCKET) (void)WSAAsyncSelect(socket_, notify_, 0, 0);
}

void Win32UdpSocket::ResumeNotices(uintptr_t paused) {
  if (IsCurrent(paused)) (void)WSAAsyncSelect(socket_, notify_, message_, FD_READ);
}

int64_t Win32UdpSocket::SystemReceive(char* buffer, Endpoint& from) {
  for (;;) {
    sockaddr_in sender{};
    int senderSize = sizeof sender;
    const int n = recvfrom(socket_, buffer, static_cast<int>(udp::kMaxDatagram), 0,
                           reinterpret_cast<sockaddr*>(&sender), &senderSize);
    if (n == SOCKET_ERROR) {
      // An ICMP "port unreachable" for an earlier pong is reported here; it is no datagram.
      if (WSAGetLastError() == WSAECONNRESET) continue;
      return -1;
    }
    from.address = ntohl(sender.sin_addr.s_addr);
    from.port = ntohs(sender.sin_port);
    return n;
  }
}

Status Win32UdpSocket::SystemSendTo(const Endpoint& to, std::string_view bytes) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(to.address);
  peer.sin_port = htons(to.port);
  if (sendto(socket_, bytes.data(), static_cast<int>(bytes.size()), 0,
             reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == SOCKET_ERROR) {
    return Fail("SendTo", WsaText("sendto", WSAGetLastError()));
  }
  return Status::Ok();
}

}  // namespace tamboril::win32
