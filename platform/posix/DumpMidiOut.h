#pragma once
// The native MIDI output: no system devices, and on request one device, "MIDI dump"
// (device 0), that hands every long message to a callback as it is sent. It keeps the
// system's rules that the plug-in meets: one open at a time, handles are checked, and
// there is no MIDI mapper.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "ports/Midi.h"

namespace tamboril::posix {

// The one result code this output gives that the port does not name.
constexpr MidiResult kMmsysErrAllocated = 4;

// The text of a result code of the MIDI functions; nullptr for a code that has none.
const char* MidiErrorText(MidiResult code);

class DumpMidiOut final : public MidiOut {
 public:
  using Dump = std::function<void(const uint8_t* bytes, size_t count)>;
  static constexpr const char* kDeviceName = "MIDI dump";
  // The dump device's handle: a fixed value, so that the handle log reads the same each run.
  static constexpr MidiOutHandle kHandle = 0x1234;

  // Without `dump` there is no device at all.
  explicit DumpMidiOut(Dump dump = nullptr) : dump_(std::move(dump)) {}

  uint32_t OutputCount() override { return dump_ ? 1 : 0; }
  MidiOutputName OutputName(uint32_t device) override;
  MidiOpened Open(uint32_t device) override;
  MidiResult Close(MidiOutHandle handle) override;
  // The message is dumped, and so done, before the call returns.
  MidiResult SendLongMessage(MidiOutHandle handle, std::span<const uint8_t> bytes) override;
  std::optional<std::string> ErrorText(MidiResult code) override;

  bool isOpen() const { return open_; }

 private:
  bool Valid(MidiOutHandle handle) const { return open_ && handle == kHandle; }

  Dump dump_;
  bool open_ = false;
};

}  // namespace tamboril::posix
