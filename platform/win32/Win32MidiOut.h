#pragma once
// The MIDI output port of the DLL: WinmmMidiOut over the real winmm, waiting with Sleep and
// measuring the wait on the performance counter.
// The records of platform/winmm are the system's own, field by field, so each call hands
// winmm the core's record or header as it is, at the address it is kept.
#include "platform/winmm/WinmmMidiOut.h"

namespace tamboril::win32 {

class Win32Winmm : public winmm::Api {
 public:
  uint32_t GetNumDevs() override;
  MidiResult GetDevCaps(uint32_t device, winmm::Caps& caps, uint32_t size) override;
  MidiResult Open(MidiOutHandle& handle, uint32_t device) override;
  MidiResult Close(MidiOutHandle handle) override;
  MidiResult PrepareHeader(MidiOutHandle handle, winmm::Header& header, uint32_t size) override;
  MidiResult LongMsg(MidiOutHandle handle, winmm::Header& header, uint32_t size) override;
  MidiResult UnprepareHeader(MidiOutHandle handle, winmm::Header& header, uint32_t size) override;
  MidiResult GetErrorText(MidiResult code, char* buffer, uint32_t size) override;
};

// Win32Winmm comes first among the bases, so it is built before the port that uses it.
class Win32MidiOut final : private Win32Winmm, public winmm::WinmmMidiOut {
 public:
  Win32MidiOut();
};

}  // namespace tamboril::win32
