#pragma once
// options.Tamboril: the slider's value and the device list position, two lines of decimal
// text ended by CR LF; then, only when the Link source's choices differ from their defaults,
// three more: the source (1 on, 0 off), the offset in ms and bars only (1 or 0). A build that
// reads two lines still reads its two values, and a file of two lines means the source is off.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ports/Status.h"
#include "ports/System.h"

namespace tamboril {

inline constexpr std::string_view kSettingsFileName = "options.Tamboril";

// The Link source's choices as the file keeps them.
struct LinkSettings {
  bool on = false;
  int32_t offsetMs = 0;
  bool barsOnly = false;
  bool IsDefault() const { return !on && offsetMs == 0 && !barsOnly; }
  friend bool operator==(const LinkSettings&, const LinkSettings&) = default;
};
inline constexpr int32_t kSavedOffsetMinMs = -100;
inline constexpr int32_t kSavedOffsetMaxMs = 250;

// What a settings file holds. A value that is missing or not a decimal 16-bit integer is
// absent; whether a present one fits the window is the window's to judge. `link` is set for
// every file parsed: a Link line that is missing or out of its range reads as its default.
struct SavedSettings {
  std::optional<int16_t> slider;
  std::optional<int16_t> listPosition;
  std::optional<LinkSettings> link = std::nullopt;
};

// Reads lines ended by CR LF, LF or CR, from the first 4 KiB only.
SavedSettings ParseSettings(std::string_view text);
std::string FormatSettings(int32_t slider, int32_t listPosition, const LinkSettings& link = {});

// A missing file holds nothing and is no failure; only a file that exists but cannot be read
// fails, with the file system's failure.
Status LoadCfgFile(FileSystem& files, const std::string& path, SavedSettings& out);
// Replaces the whole file; on failure the file keeps what it held.
Status SaveCfgFile(FileSystem& files, const std::string& path, int32_t slider,
                   int32_t listPosition, const LinkSettings& link = {});

// The window's two values, each with whether it was loaded from the file or chosen by the
// user since; a value that is neither holds the window's design value, which nobody chose.
struct WindowSettings {
  int32_t slider = 0;
  bool sliderKnown = false;
  int32_t listPosition = -1;
  bool listKnown = false;
  std::optional<LinkSettings> link = std::nullopt;  // absent: not known, the file's are kept
};

// The save of the window: an existing file is replaced only with known values. A value that
// is not known keeps what the file holds (the window's value if the file's is not a number);
// with nothing known the file is left as it is. A missing file is created with what the
// window holds. Fails, writing nothing, when a value must come from a file that cannot be
// read.
Status SaveWindowSettings(FileSystem& files, const std::string& path,
                          const WindowSettings& window);

}  // namespace tamboril
