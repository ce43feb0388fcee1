#pragma once
// Control identifiers of the real frmTamboril window, shared with the Windows stand-in host,
// which finds the controls by them (GetDlgItem) to click and read them as a user would.
namespace tamboril::win32 {

inline constexpr int kIdLabel1 = 101;
inline constexpr int kIdLabel2 = 102;
inline constexpr int kIdLabel3 = 103;
inline constexpr int kIdLabel4 = 104;
inline constexpr int kIdCommand1 = 105;
inline constexpr int kIdCombo1 = 106;
inline constexpr int kIdSlider1 = 107;
inline constexpr int kIdOption1Tap = 108;   // Option1(0)
inline constexpr int kIdOption1Sync = 109;  // Option1(1)
inline constexpr int kIdText1 = 110;

// The "Link…" window's controls.
inline constexpr int kIdLinkFollow = 201;
inline constexpr int kIdLinkOffsetLabel = 202;
inline constexpr int kIdLinkOffset = 203;
inline constexpr int kIdLinkOffsetSpin = 204;
inline constexpr int kIdLinkBars = 205;
inline constexpr int kIdLinkStatus = 206;

inline constexpr const char* kToolWindowClass = "frmTamboril";

}  // namespace tamboril::win32
