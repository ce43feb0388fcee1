#include "platform/win32/HealthWindow.h"

#include "platform/win32/Win32System.h"
#include "platform/win32/WindowClass.h"
#include "window/HealthText.h"

namespace tamboril::win32 {

namespace {
constexpr UINT_PTR kRefreshTimerId = 1;
constexpr UINT kRefreshMs = 250;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW;
// Client area at 96 DPI: four senders and a joined Link session's four lines fit unwrapped.
constexpr int kWidth96 = 420, kHeight96 = 250;
}  // namespace

HealthWindow::~HealthWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void HealthWindow::Open(HWND owner) {
  if (hwnd_ != nullptr) {
    SetForegroundWindow(hwnd_);
    return;
  }
  RegisterWindowClass(instance_, kHealthWindowClass, &HealthWindow::Proc);
  const int dpi = ScreenDpi();
  RECT r{0, 0, MulDiv(kWidth96, dpi, 96), MulDiv(kHeight96, dpi, 96)};
  AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  RECT beside{};
  GetWindowRect(owner, &beside);
  hwnd_ = CreateWindowExA(kExStyle, kHealthWindowClass, "Timing health", kStyle,
                          beside.right + MulDiv(8, dpi, 96), beside.top, r.right - r.left,
                          r.bottom - r.top, owner, nullptr, instance_, this);
  if (hwnd_ == nullptr) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  text_ = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "",
                          WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0,
                          client.right, client.bottom, hwnd_, nullptr, instance_, nullptr);
  SendMessageA(text_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  shown_.clear();
  Refresh();
  SetTimer(hwnd_, kRefreshTimerId, kRefreshMs, nullptr);
  ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
}

// Written only when it changed, so that a selection for copying survives the refresh.
void HealthWindow::Refresh() {
  Win32System system;
  std::string text = HealthText(window_.Health(), system.DecimalSeparator());
  if (text == shown_) return;
  SetWindowTextA(text_, text.c_str());
  shown_ = std::move(text);
}

LRESULT CALLBACK HealthWindow::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
  }
  auto* self = reinterpret_cast<HealthWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_TIMER:
      if (self != nullptr && wParam == kRefreshTimerId && self->hwnd_ == hwnd) self->Refresh();
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, kRefreshTimerId);
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      if (self != nullptr && self->hwnd_ == hwnd) {
        self->hwnd_ = nullptr;
        self->text_ = nullptr;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace tamboril::win32
