#pragma once
// The server's names and identifiers as text, for the registry (the binary GUIDs come from
// widl's Tamboril_i.c and DMXCTypeLib_i.c).
#include <string_view>

namespace tamboril::win32 {

inline constexpr std::wstring_view kClsidText = L"{C54C69AB-F5A6-436B-8101-1B731B7F290D}";
inline constexpr std::wstring_view kLibidText = L"{E2A0E4F9-C5BD-4F23-A8D1-20A4C0D0F4BB}";
inline constexpr std::wstring_view kProgId = L"Tamboril.clsDMXCPlugIn";
inline constexpr unsigned short kLibMajor = 1, kLibMinor = 0;
inline constexpr unsigned short kHostLibMajor = 2, kHostLibMinor = 5;

}  // namespace tamboril::win32
