#pragma once
// The one MIDI output: the device list, open and close, the error box, the handle log and
// the timecode full message. Holds MidiOutHandle for the whole plug-in.
#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "ports/Midi.h"
#include "ports/System.h"
#include "window/Controls.h"

namespace tamboril {

// The plug-in's application title, the caption of every box.
inline constexpr std::string_view kAppTitle = "Tamboril";
inline constexpr std::string_view kHandleLogName = "handles.log";

std::string StripTrailingBackslash(std::string text, char separator = '\\');
// "12-23-2025 05:34:10 New Midi-handle 4660" then CR LF.
std::string LogLine(const LocalTime& now, std::string_view label, int32_t value);

class MidiPort {
 public:
  MidiPort(MidiOut& midi, MessageBox& box, System& system, FileSystem& files);
  ~MidiPort();
  MidiPort(const MidiPort&) = delete;
  MidiPort& operator=(const MidiPort&) = delete;

  void FillMidiOutList(ComboBox& list);
  // The list's click handling: close, then open the selected entry's device if any.
  void OnListClick(const ComboBox& list);
  bool OpenMidiOut(int16_t device);
  void CloseMidiOut();
  void ShowMidiError(int16_t code);
  void AppendLogLine(const std::string& path, std::string_view label, int32_t value);
  void SendMtcFullFrame(int16_t hours, int16_t minutes, int16_t seconds, int16_t frames);

  MidiOutHandle handle() const { return handle_; }
  // Messages handed to the output and not yet given back by it.
  size_t pendingMessages() const { return pending_.size(); }

  // How long a send waits for the output to finish a message before unpreparing it.
  static constexpr uint32_t kDoneWaitMs = 20;
  // Messages still held by a device; beyond this many nothing more is sent.
  static constexpr size_t kMaxPending = 64;

 private:
  struct LongMessage {
    std::array<char, 10> bytes{};
    MidiHeader header{};
    MidiOutHandle handle = 0;
  };
  void ReleaseFinished();
  static bool StillHeld(MidiResult result, const MidiHeader& header);

  MidiOut& midi_;
  MessageBox& box_;
  System& system_;
  FileSystem& files_;
  MidiOutHandle handle_ = 0;
  // std::list keeps each message and header at a fixed address while the output holds it.
  std::list<LongMessage> pending_;
};

}  // namespace tamboril
