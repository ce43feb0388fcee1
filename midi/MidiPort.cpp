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

void MidiPort::AppendLogLine(const std::string& path, std::string_view label, int32_t value) {
  // The log is a record for the user, not state: a log that cannot be written must not
  // take the open device or the plug-in down with it.
  (void)files_.Append(path, LogLine(system_.Now(), label, value));
}

}  // namespace tamboril
