#pragma once
// The tool window's controls as plain state. The core owns it; a platform shows it and
// reports the user's actions back as calls on ToolWindow.
#include <cstdint>
#include <string>
#include <vector>

#include "beat/BeatKind.h"

namespace tamboril {

enum class Control { Label1, Label2, Label3, Label4, Command1, Combo1, Slider1, Option1, Text1 };

struct Label {
  std::string caption;
  bool visible = true;
};

struct ComboEntry {
  std::string text;
  int32_t itemData = 0;
};

// A drop-down list: pick only, unsorted.
struct ComboBox {
  std::vector<ComboEntry> items;
  int32_t selected = -1;  // -1: nothing selected
  int32_t newIndex = -1;  // position of the entry added last

  void Clear() { items.clear(); selected = -1; newIndex = -1; }
  void AddItem(std::string text) {
    items.push_back({std::move(text), 0});
    newIndex = static_cast<int32_t>(items.size()) - 1;
  }
};

struct Slider {
  int32_t value = 300;
  int32_t min = 50;
  int32_t max = 300;
  int32_t smallChange = 1;
  int32_t largeChange = 5;
};

// Option1(0) is "TAP", Option1(1) "SYNC": the index of each button is the kind it selects.
constexpr int kOptionTap = static_cast<int>(BeatKind::Tap);
constexpr int kOptionSync = static_cast<int>(BeatKind::Sync);

struct Controls {
  Label label1{"Message"};
  Label label2{"Beat"};
  Label label3{""};
  Label label4{"max: 300 BPM"};
  std::string command1 = "ReInit";
  ComboBox combo1;
  Slider slider1;
  BeatKind option1 = BeatKind::Sync;  // the selected button of the group
  std::string text1 = "Message";
  // Timer1 and Timer2 are not here: the tempo gate and the start-up's watchdog own them.
};

// Told after the core changed a control, so that a platform can redraw it.
class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual void Changed(Control control) = 0;
};

}  // namespace tamboril
