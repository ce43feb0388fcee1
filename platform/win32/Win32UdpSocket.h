#pragma once
// The UDP socket over Winsock. Arrivals are announced with WSAAsyncSelect to the message
// window, so they reach the core on the window's thread, one at a time.
#include "platform/win32/WinApi.h"

#include <string>

#include "ports/Socket.h"

namespace tamboril::win32 {

class Win32UdpSocket final : public UdpSocket {
 public:
  // `notify`: the window that receives `message` for every arrival.
  Win32UdpSocket(HWND notify, UINT message);
  ~Win32UdpSocket() override;
  Win32UdpSocket(const Win32UdpSocket&) = delete;
  Win32UdpSocket& operator=(const Win32UdpSocket&) = delete;

  Status Close() override;
  void SetLocalPort(int32_t port) override { port_ = port; }
  std::string LocalIP() override;
  void SetProtocol(int32_t protocol) override { protocol_ = protocol; }
  Status Bind() override;
  bool ReadDatagram(std::string& bytes, Endpoint& from) override;
  Status SendTo(const Endpoint& to, std::string_view bytes) override;

  // Whether a notification for `socket` is about the socket open now (not a closed one).
  bool IsCurrent(uintptr_t socket) const { return socket_ != INVALID_SOCKET && socket == socket_; }

 private:
  HWND notify_;
  UINT message_;
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  int32_t port_ = 0;
  int32_t protocol_ = 0;
  std::string buffer_;
};

}  // namespace tamboril::win32
