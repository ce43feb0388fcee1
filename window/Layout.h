#pragma once
// Where the tool window and its controls sit, in twips (15 twips a pixel at 96 DPI).
#include <array>
#include <string_view>

#include "window/Controls.h"

namespace tamboril::layout {

inline constexpr std::string_view kWindowClass = "frmTamboril";
inline constexpr std::string_view kCaption = "Tamboril";
inline constexpr int kClientLeft = 3255, kClientTop = 1200;
inline constexpr int kClientWidth = 4545, kClientHeight = 1950;
inline constexpr int kTwipsPerPixelAt96Dpi = 15;

enum class Kind { Label, PushButton, DropDownList, Slider, OptionButton, TextBox };

struct ControlLayout {
  std::string_view name;  // e.g. "Option1(1)"
  Control control;
  Kind kind;
  int optionIndex;  // Option1's index, else -1
  int left, top, width, height;
  bool bigFont;  // MS Sans Serif 13.5 pt; the others use the window's default font
};

inline constexpr std::array<ControlLayout, 10> kControls{{
    {"Label3", Control::Label3, Kind::Label, -1, 120, 120, 1455, 375, true},
    {"Command1", Control::Command1, Kind::PushButton, -1, 1800, 120, 855, 255, false},
    {"Label2", Control::Label2, Kind::Label, -1, 3120, 120, 1095, 375, true},
    {"Combo1", Control::Combo1, Kind::DropDownList, -1, 120, 600, 2175, 315, false},
    {"Slider1", Control::Slider1, Kind::Slider, -1, 2880, 720, 1455, 375, false},
    {"Option1(1)", Control::Option1, Kind::OptionButton, 1, 120, 1080, 735, 195, false},
    {"Option1(0)", Control::Option1, Kind::OptionButton, 0, 960, 1080, 735, 195, false},
    {"Label4", Control::Label4, Kind::Label, -1, 3000, 1200, 1095, 255, false},
    {"Label1", Control::Label1, Kind::Label, -1, 120, 1320, 735, 255, false},
    {"Text1", Control::Text1, Kind::TextBox, -1, 120, 1560, 4215, 285, false},
}};

inline constexpr std::string_view kBigFontFace = "MS Sans Serif";
inline constexpr double kBigFontPoints = 13.5;

}  // namespace tamboril::layout
