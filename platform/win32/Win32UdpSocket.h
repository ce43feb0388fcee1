#pragma once
// The UDP socket over Winsock. Arrivals are announced with WSAAsyncSelect to the message
// window, so they reach the core on the window's thread, one at a time.
#include "platform/win32/WinApi.h"

#include <string>

#include "platform/common/UdpSocketBase.h"

namespace tamboril::win32 {

class Win32UdpSocket final : public UdpSocketBase {
 public:
  // `notify`: the window that receives `message` for every arrival.
  Win32UdpSocket(HWND notify, UINT message);
  ~Win32UdpSocket() override;
  Win32UdpSocket(const Win32UdpSocket&) = delete;
  Win32UdpSocket& operator=(const Win32UdpSocket&) = delete;

  std::string LocalIP() override;

  // Whether a notification for `socket` is about the socket open now (not a closed one).
  bool IsCurrent(uintptr_t socket) const { return socket_ != INVALID_SOCKET && socket == socket_; }

  // Stops and restarts the notifications of the open socket, for a turn that reads what is
  // queued without one notification per datagram. Restarting announces a datagram still
  // waiting at once; it restarts only `paused`, since a socket opened since has its own.
  void PauseNotices();
  void ResumeNotices(uintptr_t paused);

 private:
  bool IsOpen() const override { return socket_ != INVALID_SOCKET; }
  Status SystemBind(uint16_t port, int32_t queueBytes) override;
  Status SystemClose() override;
  int64_t SystemReceive(char* buffer, Endpoint& from) override;
  Status SystemSendTo(const Endpoint& to, std::string_view bytes) override;

  HWND notify_;
  UINT message_;
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace tamboril::win32
