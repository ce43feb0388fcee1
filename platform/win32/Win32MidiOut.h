#pragma once
// The MIDI output port over winmm, passed through unchanged: the core's MidiHeader is the
// real 28-byte prefix of MIDIHDR and its MidiOutCaps the real MIDIOUTCAPSA, so records and
// headers are handed to winmm as they are, at the address the core keeps them.
#include "ports/Midi.h"

namespace tamboril::win32 {

class Win32MidiOut final : public MidiOut {
 public:
  uint32_t GetNumDevs() override;
  MidiResult GetDevCaps(uint32_t device, MidiOutCaps& caps, uint32_t size) override;
  MidiResult Open(MidiOutHandle& handle, uint32_t device) override;
  MidiResult Close(MidiOutHandle handle) override;
  MidiResult PrepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) override;
  MidiResult LongMsg(MidiOutHandle handle, MidiHeader& header, uint32_t size) override;
  MidiResult UnprepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) override;
  MidiResult GetErrorText(MidiResult code, char* buffer, uint32_t size) override;
};

}  // namespace tamboril::win32
