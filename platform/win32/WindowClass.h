#pragma once
// What every top-level window of the DLL does the same way before it is created.
#include "platform/win32/WinApi.h"

namespace tamboril::win32 {

// Registers `name` with the dialog background and the arrow cursor. Registering a class that
// is already registered fails harmlessly, so each window may call this before each creation.
inline void RegisterWindowClass(HINSTANCE instance, const char* name, WNDPROC proc) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  RegisterClassExA(&wc);
}

// The screen's dots per inch, 96 when the screen cannot be asked.
inline int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi;
}

}  // namespace tamboril::win32
