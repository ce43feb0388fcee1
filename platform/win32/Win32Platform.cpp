#include "platform/win32/Win32Platform.h"

namespace tamboril::win32 {

Win32Platform::Win32Platform()
    : messages_(module_),
      socket_(messages_.hwnd(), MessageWindow::kSocketMessage),
      plugin_(PlatformPorts{socket_, midi_, messages_, box_, system_, files_}),
      view_(module_, plugin_.Window(), [this](const std::function<void()>& call) { Event(call); }) {
  messages_.OnTimer([this](TimerId id) { Event([&] { plugin_.Window().OnTimer(id); }); });
  messages_.OnSocket([this](uintptr_t socket) { OnSocketNotice(socket); });
}

// One arrival event per datagram. Under Wine each notification costs the message queue a
// server request, and the system posts one after every read that leaves a datagram waiting,
// so at thousands of datagrams a second the notifications, not the datagrams, set the pace.
// When notifications come closer together than kBurstGapUs, a second read looks whether a
// queue is building; only then does the turn stop the notifications, give each datagram
// already queued its own arrival event (a bounded number, so that timers and input still run
// between turns) and start them again, since stopping and starting cost two requests each.
// At a DJ program's usual rates every notification brings one datagram and nothing changes.
void Win32Platform::OnSocketNotice(uintptr_t socket) {
  if (!socket_.IsCurrent(socket)) return;  // a socket closed since; the core reads the open one
  constexpr int64_t kBurstGapUs = 250;
  constexpr int kMostPerTurn = 64;
  const auto now = static_cast<int64_t>(CounterMicros());
  const bool close = now - lastNoticeUs_ < kBurstGapUs;
  lastNoticeUs_ = now;
  auto arrival = [&] {
    socket_.ForgetLastRead();
    Event([&] { plugin_.Window().OnDataArrival(); });
    return socket_.LastReadGotOne() && socket_.IsCurrent(socket);
  };
  if (!arrival() || !close || !arrival()) return;
  socket_.PauseNotices();
  int read = 2;
  while (read < kMostPerTurn && arrival()) ++read;
  if (socket_.IsCurrent(socket)) socket_.ResumeNotices();  // a socket opened since has its own
}

Win32Platform::~Win32Platform() {
  messages_.OnTimer(nullptr);
  messages_.OnSocket(nullptr);
}

Win32Platform& Win32Platform::Get() {
  if (instance_ == nullptr) instance_ = new Win32Platform();
  return *instance_;
}

bool Win32Platform::CanUnload() {
  return instance_ == nullptr || (!instance_->plugin_.Window().loaded() && instance_->view_.hwnd() == nullptr);
}

void Win32Platform::Destroy() {
  delete instance_;
  instance_ = nullptr;
  MessageWindow::UnregisterClass(module_);
  ToolWindowView::UnregisterClass(module_);
}

// Events from window procedures have no caller to hand a failure to, and no C++ exception
// may unwind through the system's code: one that escapes the core ends the event here.
void Win32Platform::Event(const std::function<void()>& call, bool fromComMethod) {
  try {
    call();
  } catch (...) {
    view_.Sync();
    if (fromComMethod) throw;  // its Guard turns it into the call's HRESULT
    OutputDebugStringA("Tamboril: an event ended with an exception\n");
    return;
  }
  view_.Sync();
}

}  // namespace tamboril::win32
