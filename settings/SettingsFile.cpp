#include "settings/SettingsFile.h"

#include <charconv>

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

SavedSettings ParseSettings(std::string_view text) {
  text = text.substr(0, kReadLimit);
  size_t pos = 0;
  SavedSettings saved;
  saved.slider = ParseInt16(NextLine(text, pos));
  saved.listPosition = ParseInt16(NextLine(text, pos));
  return saved;
}

std::string FormatSettings(int32_t slider, int32_t listPosition) {
  std::string text = std::to_string(slider);
  text += "\r\n";
  text += std::to_string(listPosition);
  text += "\r\n";
  return text;
}

Status LoadCfgFile(FileSystem& files, const std::string& path, SavedSettings& out) {
  out = SavedSettings{};
  if (!files.Exists(path)) return Status::Ok();
  std::string text;
  TAMBORIL_TRY(files.Read(path, kReadLimit, text));
  out = ParseSettings(text);
  return Status::Ok();
}

Status SaveCfgFile(FileSystem& files, const std::string& path, int32_t slider,
                   int32_t listPosition) {
  return files.Replace(path, FormatSettings(slider, listPosition));
}

Status SaveWindowSettings(FileSystem& files, const std::string& path,
                          const WindowSettings& window) {
  int32_t slider = window.slider;
  int32_t position = window.listPosition;
  if ((!window.sliderKnown || !window.listKnown) && files.Exists(path)) {
    if (!window.sliderKnown && !window.listKnown) return Status::Ok();
    SavedSettings saved;
    TAMBORIL_TRY(LoadCfgFile(files, path, saved));
    if (!window.sliderKnown && saved.slider) slider = *saved.slider;
    if (!window.listKnown && saved.listPosition) position = *saved.listPosition;
  }
  return SaveCfgFile(files, path, slider, position);
}

}  // namespace tamboril
