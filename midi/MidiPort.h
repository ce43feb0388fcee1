#pragma once
// The one MIDI output: the device list, open and close, the error box, the handle log and
// the timecode full message. Holds MidiOutHandle for the whole plug-in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/Midi.h"
#include "ports/System.h"

namespace tamboril {

// The plug-in's application title, the caption of every box.
inline constexpr std::string_view kAppTitle = "Tamboril";
inline constexpr std::string_view kHandleLogName = "handles.log";

std::string StripTrailingBackslash(std::string text, char separator = '\\');
// "12-23-2025 05:34:10 New Midi-handle 4660" then CR LF.
std::string LogLine(const LocalTime& now, std::string_view label, int32_t value);

// One output the system can name; `device` is -1 for the mapper.
struct MidiOutputEntry {
  std::string name;
  int32_t device = 0;
};

class MidiPort {
 public:
  MidiPort(MidiOut& midi, MessageBox& box, System& system, FileSystem& files);
  MidiPort(const MidiPort&) = delete;
  MidiPort& operator=(const MidiPort&) = delete;

  // The mapper first, then devices 0 to n - 1; an output whose name cannot be read is
  // left out, and the others keep their real device numbers.
  std::vector<MidiOutputEntry> ListOutputs();
  // The list's click: close, then open `device` when an entry with a device was picked.
  void OnListClick(std::optional<int16_t> device);
  bool OpenMidiOut(int16_t device);
  void CloseMidiOut();
  void ShowMidiError(int16_t code);
  void AppendLogLine(const std::string& path, std::string_view label, int32_t value);
  // Nothing is sent without an open output or with any value below 0.
  enum class Sent { Nothing, Sent, Failed };
  Sent SendMtcFullFrame(int16_t hours, int16_t minutes, int16_t seconds, int16_t frames);

  MidiOutHandle handle() const { return handle_; }

  // The log stays below this size: when a line would reach it, the oldest lines go until
  // what is left and the line fit in kLogKept.
  static constexpr size_t kLogLimit = size_t{1} << 20;
  static constexpr size_t kLogKept = kLogLimit / 4 * 3;

 private:
  // The log's size as this port last knew it; unknown at first and after a failed write.
  std::optional<size_t> logSize_;
  MidiOut& midi_;
  MessageBox& box_;
  System& system_;
  FileSystem& files_;
  MidiOutHandle handle_ = 0;
};

}  // namespace tamboril
