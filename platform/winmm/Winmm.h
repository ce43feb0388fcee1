#pragma once
// winmm's MIDI output functions and records as the system declares them, without its
// header: WinmmMidiOut works over this, the Windows adapter hands each call to winmm as it
// is, and the tests put their double of winmm behind it.
#include <cstdint>

#include "ports/Midi.h"

namespace tamboril::winmm {

// MIDIOUTCAPSA, 52 bytes.
struct Caps {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char szPname[32];
  uint16_t wTechnology;
  uint16_t wVoices;
  uint16_t wNotes;
  uint16_t wChannelMask;
  uint32_t dwSupport;
};
static_assert(sizeof(Caps) == 52);
constexpr uint32_t kCapsSize = 52;

// The first seven fields of MIDIHDR; 28 bytes on 32-bit Windows, which is the size passed.
struct Header {
  char* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  Header* lpNext;
  uintptr_t reserved;
};
constexpr uint32_t kHeaderSize = 28;
constexpr uint32_t kHeaderDone = 0x00000001;      // MHDR_DONE
constexpr uint32_t kHeaderPrepared = 0x00000002;  // MHDR_PREPARED
constexpr uint32_t kHeaderInQueue = 0x00000004;   // MHDR_INQUEUE

// midiOut*: every function returns the system's result code; 0 is success. A header handed
// to PrepareHeader is the system's, at its address, until it has finished with it.
class Api {
 public:
  virtual ~Api() = default;
  virtual uint32_t GetNumDevs() = 0;
  virtual MidiResult GetDevCaps(uint32_t device, Caps& caps, uint32_t size) = 0;
  // Opens with callback 0, instance 0 and CALLBACK_NULL; writes the handle only on success.
  virtual MidiResult Open(MidiOutHandle& handle, uint32_t device) = 0;
  virtual MidiResult Close(MidiOutHandle handle) = 0;
  virtual MidiResult PrepareHeader(MidiOutHandle handle, Header& header, uint32_t size) = 0;
  virtual MidiResult LongMsg(MidiOutHandle handle, Header& header, uint32_t size) = 0;
  virtual MidiResult UnprepareHeader(MidiOutHandle handle, Header& header, uint32_t size) = 0;
  // Writes the code's text, NUL-ended, into `buffer`; leaves it alone when it has none.
  virtual MidiResult GetErrorText(MidiResult code, char* buffer, uint32_t size) = 0;
};

}  // namespace tamboril::winmm
