#pragma once
// The rest of the platform: the wait, the clock, the decimal separator, the plug-in's folder
// (found from an address inside the DLL) and the modal message box.
#include "platform/win32/WinApi.h"

#include "ports/System.h"

namespace tamboril::win32 {

// The performance counter in microseconds (the tick count where there is none): the one clock
// of the Windows layer, read by the core's port, the window's frame pacing and the MIDI wait.
uint64_t CounterMicros();

class Win32System final : public System {
 public:
  void Sleep(uint32_t ms) override;
  LocalTime Now() override;
  uint64_t MonotonicMicros() override;  // QueryPerformanceCounter
  std::string DecimalSeparator() override;
  // The folder of the module that holds this code, in UTF-8, without a trailing backslash
  // unless it is a drive's root ("C:\"), as the system's own App.Path gives it.
  std::string PluginFolder() override;
  char PathSeparator() override { return '\\'; }
};

class Win32MessageBox final : public MessageBox {
 public:
  // Modal to the whole thread (MB_TASKMODAL), OK only, no icon.
  void Show(std::string_view text, std::string_view caption) override;
};

}  // namespace tamboril::win32
