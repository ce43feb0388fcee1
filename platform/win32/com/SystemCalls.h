#pragma once
// What every Windows part of Tamboril asks of the system, asked one way: the module that
// holds the calling code, its path, and the system's text for a result code. Used by the DLL,
// the stand-in host and the tests alike; nothing here belongs to either.
#include "platform/win32/WinApi.h"

#include <string>
#include <string_view>

namespace tamboril::win32 {

// The module (DLL or program) that holds this code, found from an address inside it, so that
// the DLL names itself and not the program that loaded it.
HMODULE ThisModule() noexcept;

// The full path of ThisModule(), empty when the system cannot give it.
std::wstring ThisModulePath();

// Paths cross into the core as UTF-8, so that a name in any script survives whatever the
// ANSI code page is; the system sees them wide again. FromUtf8 is empty for bytes that are
// not UTF-8 (and for ""), which no path of the core's is.
std::string Utf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
// Wide text in the system's ANSI code page, as the window's texts and the core's messages are.
std::string FromWide(const wchar_t* text);

// The system's text for `code` (a Win32 or socket error, or an HRESULT), without the line
// break it ends with; empty when the system has none.
std::string SystemMessage(DWORD code);

}  // namespace tamboril::win32
