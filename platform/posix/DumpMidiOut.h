#pragma once
// The native MIDI output: no system devices, and on request one device, "MIDI dump"
// (device 0), that hands every long message to a callback. It keeps the system's rules
// that the plug-in meets: a header must be prepared before it is sent, a message is done
// when the send returns, handles are checked, and there is no MIDI mapper.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "ports/Midi.h"

namespace tamboril::posix {

// The system's result codes that this output gives, and the ones the error box may show.
constexpr MidiResult kMmsysErrError = 1;
constexpr MidiResult kMmsysErrAllocated = 4;
constexpr MidiResult kMmsysErrBadErrNum = 9;
constexpr MidiResult kMmsysErrInvalParam = 11;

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

  uint32_t GetNumDevs() override { return dump_ ? 1 : 0; }
  MidiResult GetDevCaps(uint32_t device, MidiOutCaps& caps, uint32_t size) override;
  MidiResult Open(MidiOutHandle& handle, uint32_t device) override;
  MidiResult Close(MidiOutHandle handle) override;
  MidiResult PrepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) override;
  MidiResult LongMsg(MidiOutHandle handle, MidiHeader& header, uint32_t size) override;
  MidiResult UnprepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) override;
  MidiResult GetErrorText(MidiResult code, char* buffer, uint32_t size) override;

  bool isOpen() const { return open_; }

 private:
  bool Valid(MidiOutHandle handle) const { return open_ && handle == kHandle; }

  Dump dump_;
  bool open_ = false;
};

}  // namespace tamboril::posix
