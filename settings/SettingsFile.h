#pragma once
// options.Tamboril: the slider's value and the device list position, two lines of decimal
// text ended by CR LF.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ports/Status.h"
#include "ports/System.h"

namespace tamboril {

inline constexpr std::string_view kSettingsFileName = "options.Tamboril";

// What a settings file holds. A value that is missing or not a decimal 16-bit integer is
// absent; whether a present one fits the window is the window's to judge.
struct SavedSettings {
  std::optional<int16_t> slider;
  std::optional<int16_t> listPosition;
};

// Reads lines ended by CR LF, LF or CR, from the first 4 KiB only.
SavedSettings ParseSettings(std::string_view text);
std::string FormatSettings(int32_t slider, int32_t listPosition);

// A missing file holds nothing and is no failure; only a file that exists but cannot be read
// fails, with the file system's failure.
Status LoadCfgFile(FileSystem& files, const std::string& path, SavedSettings& out);
// Replaces the whole file; on failure the file keeps what it held.
Status SaveCfgFile(FileSystem& files, const std::string& path, int32_t slider,
                   int32_t listPosition);

// The window's two values, each with whether it was loaded from the file or chosen by the
// user since; a value that is neither holds the window's design value, which nobody chose.
struct WindowSettings {
  int32_t slider = 0;
  bool sliderKnown = false;
  int32_t listPosition = -1;
  bool listKnown = false;
};

// The save of the window: an existing file is replaced only with known values. A value that
// is not known keeps what the file holds (the window's value if the file's is not a number);
// with neither known the file is left as it is. A missing file is created with what the
// window holds. Fails, writing nothing, when a value must come from a file that cannot be
// read.
Status SaveWindowSettings(FileSystem& files, const std::string& path,
                          const WindowSettings& window);

}  // namespace tamboril
