#include "midi/MidiPort.h"

#include <cstdio>

namespace tamboril {

std::string StripTrailingBackslash(std::string text, char separator) {
  if (!text.empty() && text.back() == separator) text.pop_back();
  return text;
}

std::string LogLine(const LocalTime& t, std::string_view label, int32_t value) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d %02d:%02d:%02d New ", t.month, t.day,
                t.year, t.hour, t.minute, t.second);
  std::string line(stamp);
  line.append(label);
  line += ' ';
  line += std::to_string(value);
  line += "\r\n";
  return line;
}

MidiPort::MidiPort(MidiOut& midi, MessageBox& box, System& system, FileSystem& files)
    : midi_(midi), box_(box), system_(system), files_(files) {}

std::vector<MidiOutputEntry> MidiPort::ListOutputs() {
  std::vector<MidiOutputEntry> out;
  auto add = [&](uint32_t device) {
    MidiOutputName named = midi_.OutputName(device);
    if (named.result != kMidiOk) return;
    out.push_back({std::move(named.name), static_cast<int32_t>(device)});
  };
  add(kMidiMapper);
  const uint32_t count = midi_.OutputCount();
  for (uint32_t i = 0; i < count; ++i) add(i);
  return out;
}

void MidiPort::OnListClick(std::optional<int16_t> device) {
  CloseMidiOut();
  if (device) OpenMidiOut(*device);
}

bool MidiPort::OpenMidiOut(int16_t device) {
  CloseMidiOut();
  const MidiOpened opened = midi_.Open(static_cast<uint32_t>(static_cast<int32_t>(device)));
  if (opened.result != kMidiOk) {
    ShowMidiError(static_cast<int16_t>(opened.result));
  } else {
    handle_ = opened.handle;
  }
  if (handle_ == 0) return false;
  const std::string path =
      StripTrailingBackslash(system_.PluginFolder(), system_.PathSeparator()) +
      system_.PathSeparator() + std::string(kHandleLogName);
  AppendLogLine(path, "Midi-handle", static_cast<int32_t>(handle_));
  return true;
}

void MidiPort::CloseMidiOut() {
  if (handle_ == 0) return;
  const MidiResult result = midi_.Close(handle_);
  if (result != kMidiOk) ShowMidiError(static_cast<int16_t>(result));
  handle_ = 0;
}

void MidiPort::ShowMidiError(int16_t code) {
  const std::optional<std::string> text =
      midi_.ErrorText(static_cast<MidiResult>(static_cast<int32_t>(code)));
  box_.Show(text ? *text : std::string(kMidiErrorTextSize, ' '), kAppTitle);
}

// The log is a record for the user, not state: a log that cannot be written must not take
// the open device or the plug-in down with it. It is read only when this port does not know
// its size or the next line would reach the limit; another writer (a second host in the same
// folder) is then noticed at the latest when the port's own count says the log is full.
void MidiPort::AppendLogLine(const std::string& path, std::string_view label, int32_t value) {
  const std::string line = LogLine(system_.Now(), label, value);
  if (logSize_ && *logSize_ + line.size() < kLogLimit) {
    if (files_.Append(path, line).ok()) {
      *logSize_ += line.size();
    } else {
      logSize_.reset();
    }
    return;
  }
  // The newest end, one byte more than the limit: a log that an older version let grow for
  // ever keeps its latest lines, and the byte before what is kept says whether it starts a line.
  std::string text;
  if (files_.Exists(path) && !files_.ReadTail(path, kLogLimit + 1, text).ok()) {
    logSize_.reset();
    return;
  }
  const bool all = text.size() <= kLogLimit;
  // A torn last line (a write cut short by an older version) would glue the next one to it.
  const bool whole = text.empty() || text.back() == '\n';
  if (all && whole && text.size() + line.size() < kLogLimit) {
    logSize_ = files_.Append(path, line).ok() ? std::optional<size_t>(text.size() + line.size())
                                             : std::nullopt;
    return;
  }
  const size_t lastEnd = text.rfind('\n');
  text.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
  // A tail that does not start the file starts after its first line end.
  size_t from = 0;
  if (!all) {
    const size_t firstEnd = text.find('\n');
    from = firstEnd == std::string::npos ? text.size() : firstEnd + 1;
  }
  while (text.size() - from + line.size() > kLogKept) {
    const size_t end = text.find('\n', from);
    from = end == std::string::npos ? text.size() : end + 1;
  }
  text.erase(0, from);
  text += line;
  logSize_ = files_.Replace(path, text).ok() ? std::optional<size_t>(text.size()) : std::nullopt;
}

}  // namespace tamboril
