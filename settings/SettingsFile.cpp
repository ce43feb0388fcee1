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
  LinkSettings link;
  const std::optional<int16_t> on = ParseInt16(NextLine(text, pos));
  const std::optional<int16_t> offset = ParseInt16(NextLine(text, pos));
  const std::optional<int16_t> bars = ParseInt16(NextLine(text, pos));
  if (on && (*on == 0 || *on == 1)) link.on = *on == 1;
  if (offset && *offset >= kSavedOffsetMinMs && *offset <= kSavedOffsetMaxMs) link.offsetMs = *offset;
  if (bars && (*bars == 0 || *bars == 1)) link.barsOnly = *bars == 1;
  saved.link = link;
  return saved;
}

std::string FormatSettings(int32_t slider, int32_t listPosition, const LinkSettings& link) {
  std::string text = std::to_string(slider);
  text += "\r\n";
  text += std::to_string(listPosition);
  text += "\r\n";
  if (link.IsDefault()) return text;
  text += link.on ? "1\r\n" : "0\r\n";
  text += std::to_string(link.offsetMs);
  text += "\r\n";
  text += link.barsOnly ? "1\r\n" : "0\r\n";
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
                   int32_t listPosition, const LinkSettings& link) {
  return files.Replace(path, FormatSettings(slider, listPosition, link));
}

Status SaveWindowSettings(FileSystem& files, const std::string& path,
                          const WindowSettings& window) {
  int32_t slider = window.slider;
  int32_t position = window.listPosition;
  LinkSettings link = window.link.value_or(LinkSettings{});
  const bool linkKnown = window.link.has_value();
  if ((!window.sliderKnown || !window.listKnown || !linkKnown) && files.Exists(path)) {
    if (!window.sliderKnown && !window.listKnown && !linkKnown) return Status::Ok();
    SavedSettings saved;
    TAMBORIL_TRY(LoadCfgFile(files, path, saved));
    if (!window.sliderKnown && saved.slider) slider = *saved.slider;
    if (!window.listKnown && saved.listPosition) position = *saved.listPosition;
    if (!linkKnown && saved.link) link = *saved.link;
  }
  return SaveCfgFile(files, path, slider, position, link);
}

}  // namespace tamboril
