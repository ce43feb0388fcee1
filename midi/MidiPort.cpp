#include "midi/MidiPort.h"

#include <cstdio>
#include <cstring>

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

MidiPort::~MidiPort() = default;

void MidiPort::FillMidiOutList(ComboBox& list) {
  list.Clear();
  list.AddItem("No selection");
  // An unreadable device is left out; the item value keeps the real device number.
  auto add = [&](uint32_t device) {
    MidiOutCaps caps{};
    if (midi_.GetDevCaps(device, caps, kMidiOutCapsSize) != kMidiOk) return;
    list.AddItem(std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname - 1)));
    list.items[static_cast<size_t>(list.newIndex)].itemData = static_cast<int32_t>(device);
  };
  add(kMidiMapper);
  const uint32_t count = midi_.GetNumDevs();
  for (uint32_t i = 0; i < count; ++i) add(i);
  list.selected = -1;
}

void MidiPort::OnListClick(const ComboBox& list) {
  CloseMidiOut();
  if (list.selected > 0 && static_cast<size_t>(list.selected) < list.items.size()) {
    OpenMidiOut(static_cast<int16_t>(list.items[static_cast<size_t>(list.selected)].itemData));
  }
}

bool MidiPort::OpenMidiOut(int16_t device) {
  CloseMidiOut();
  const uint32_t id = static_cast<uint32_t>(static_cast<int32_t>(device));
  MidiOutHandle opened = 0;
  const MidiResult result = midi_.Open(opened, id);
  if (result != kMidiOk) {
    ShowMidiError(static_cast<int16_t>(result));
  } else {
    handle_ = opened;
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
  ReleaseFinished();
  const MidiResult result = midi_.Close(handle_);
  if (result != kMidiOk) ShowMidiError(static_cast<int16_t>(result));
  handle_ = 0;
}

void MidiPort::ShowMidiError(int16_t code) {
  char buffer[128];
  std::memset(buffer, ' ', sizeof buffer);
  midi_.GetErrorText(static_cast<MidiResult>(static_cast<int32_t>(code)), buffer, sizeof buffer);
  box_.Show(std::string_view(buffer, strnlen(buffer, sizeof buffer)), kAppTitle);
}

void MidiPort::AppendLogLine(const std::string& path, std::string_view label, int32_t value) {
  // The log is a record for the user, not state: a log that cannot be written must not
  // take the open device or the plug-in down with it.
  (void)files_.Append(path, LogLine(system_.Now(), label, value));
}

}  // namespace tamboril
