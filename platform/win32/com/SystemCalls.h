#pragma once
// What every Windows part of Tamboril asks of the system, asked one way: the module that
// holds the calling code, its path, and the system's text for a result code. Used by the DLL,
// the stand-in host and the tests alike; nothing here belongs to either.
#include "platform/win32/WinApi.h"

#include <string>

namespace tamboril::win32 {

// The module (DLL or program) that holds this code, found from an address inside it, so that
// the DLL names itself and not the program that loaded it.
HMODULE ThisModule() noexcept;

// The full path of ThisModule(), empty when the system cannot give it. Wide for the system's
// own calls; in the ANSI code page, as the system converts it, for the core, whose texts are
// bytes of that code page.
std::wstring ThisModulePath();
std::string ThisModulePathAnsi();

// The system's text for `code` (a Win32 or socket error, or an HRESULT), without the line
// break it ends with; empty when the system has none.
std::string SystemMessage(DWORD code);

}  // namespace tamboril::win32
