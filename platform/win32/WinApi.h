#pragma once
// The one way platform/win32 includes the system's headers. Windows' headers define
// MessageBox as a macro (MessageBoxA), which would rename the core's tamboril::MessageBox
// port; this is the one place that takes it back. Winsock 2 must come before windows.h.
#include <winsock2.h>
#include <windows.h>
#undef MessageBox
