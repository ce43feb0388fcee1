#pragma once
// MessageBox double: every box is kept and answered at once, as if OK were pressed.
#include <functional>
#include <string>
#include <vector>

#include "ports/System.h"
#include "tests/doubles/Journal.h"

namespace tamboril::test {

struct ShownBox {
  std::string text;
  std::string caption;
};

class RecordingMessageBox final : public MessageBox {
 public:
  void Show(std::string_view text, std::string_view caption) override {
    Note(journal, "box " + std::string(text));
    shown.push_back({std::string(text), std::string(caption)});
    // While a modal box is up the platform keeps delivering events; a test plays them here.
    if (whileShown) whileShown();
  }
  std::function<void()> whileShown;
  std::vector<ShownBox> shown;
  Journal* journal = nullptr;
};

}  // namespace tamboril::test
