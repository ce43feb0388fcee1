// options.Tamboril: the slider's value and the list position, two lines of decimal text.
#include <charconv>
#include <optional>

#include "window/ToolWindow.h"

namespace tamboril {

namespace {

// Far more than two short numbers; a larger file is read no further.
constexpr size_t kReadLimit = 4096;

// The next line of `text` from `pos`, ended by CR LF, LF or CR, or the end.
std::optional<std::string_view> NextLine(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const size_t end = text.find_first_of("\r\n", pos);
  std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
  if (end == std::string_view::npos) {
    pos = text.size();
  } else {
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  return line;
}

// A decimal integer in the signed 16-bit range, optional minus sign, nothing else.
std::optional<int16_t> ParseInt16(std::optional<std::string_view> line) {
  if (!line || line->empty()) return std::nullopt;
  int16_t value = 0;
  const char* first = line->data();
  const char* last = first + line->size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

// A file that breaks the format (short, not numbers, out of range) restores what it can
// and is left as it is; only a file that exists but cannot be read fails the start-up.
Status ToolWindow::LoadCfgFile(const std::string& file) {
  if (!ports_.files.Exists(file)) return Status::Ok();
  std::string text;
  TAMBORIL_TRY(ports_.files.Read(file, kReadLimit, text));
  size_t pos = 0;
  const std::optional<int16_t> slider = ParseInt16(NextLine(text, pos));
  const std::optional<int16_t> position = ParseInt16(NextLine(text, pos));

  Slider& s = controls_.slider1;
  if (slider && *slider >= s.min && *slider <= s.max) {
    s.value = *slider;
    Notify(Control::Slider1);
    // The label and the gate follow the restored value, as after the user's own move.
    OnSliderClick();
  }
  const ComboBox& list = controls_.combo1;
  // Selecting the position that is already selected changes nothing, so raises no click;
  // the start-up's restore saves nothing either, unlike a user's pick.
  if (position && *position >= -1 && *position < static_cast<int32_t>(list.items.size()) &&
      *position != list.selected) {
    ClickList(*position);
  }
  return Status::Ok();
}

Status ToolWindow::SaveCfgFile(const std::string& file) {
  std::string text = std::to_string(controls_.slider1.value);
  text += "\r\n";
  text += std::to_string(controls_.combo1.selected);
  text += "\r\n";
  return ports_.files.Replace(file, text);
}

}  // namespace tamboril
