#pragma once
// How every window class of the Windows side is registered, the same way each time.
#include "platform/win32/WinApi.h"

namespace tamboril::win32 {

// Registering a class that is already registered fails harmlessly, so each window may
// register its class before each creation.
inline void RegisterClassOf(HINSTANCE instance, const char* name, WNDPROC proc, HCURSOR cursor,
                            HBRUSH background) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = cursor;
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  RegisterClassExA(&wc);
}

// A window the user sees: the dialog background and the arrow cursor.
inline void RegisterWindowClass(HINSTANCE instance, const char* name, WNDPROC proc) {
  RegisterClassOf(instance, name, proc, LoadCursor(nullptr, IDC_ARROW),
                  reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

// A message-only window, which is never drawn.
inline void RegisterMessageWindowClass(HINSTANCE instance, const char* name, WNDPROC proc) {
  RegisterClassOf(instance, name, proc, nullptr, nullptr);
}

// The screen's dots per inch, 96 when the screen cannot be asked.
inline int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi;
}

}  // namespace tamboril::win32
