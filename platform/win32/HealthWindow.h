#pragma once
// "Timing health…" of the tool window's system menu: a small read-only window beside the
// tool window that shows the core's timing health, refreshed four times a second. It reads
// the core and changes nothing; it lives no longer than its owner, the tool window.
#include "platform/win32/WinApi.h"

#include <string>

#include "window/ToolWindow.h"

namespace tamboril::win32 {

// The system-menu command that opens it (below 0xF000, low four bits clear).
inline constexpr UINT kSysCommandHealth = 0x0110;
inline constexpr const char* kHealthWindowClass = "TamborilHealth";

class HealthWindow {
 public:
  HealthWindow(HINSTANCE instance, ToolWindow& window) : instance_(instance), window_(window) {}
  ~HealthWindow();
  HealthWindow(const HealthWindow&) = delete;
  HealthWindow& operator=(const HealthWindow&) = delete;

  // Opens it beside `owner`, or brings it to the front when it is open.
  void Open(HWND owner);
  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Refresh();

  HINSTANCE instance_;
  ToolWindow& window_;
  HWND hwnd_ = nullptr;
  HWND text_ = nullptr;
  std::string shown_;
};

}  // namespace tamboril::win32
