#pragma once
// The system's MIDI output functions, shaped as the plug-in calls them. Every function
// returns the system's result code; 0 is success. Layouts match the 32-bit Windows records
// so that the Windows adapter passes them through unchanged.
#include <cstdint>

namespace tamboril {

using MidiOutHandle = uint32_t;  // 0: no output open
using MidiResult = uint32_t;

constexpr uint32_t kMidiMapper = 0xFFFFFFFFu;  // device -1
constexpr MidiResult kMidiOk = 0;
constexpr MidiResult kMidiErrBadDeviceId = 2;
constexpr MidiResult kMidiErrInvalidHandle = 5;
constexpr MidiResult kMidiErrStillPlaying = 65;
constexpr MidiResult kMidiErrUnprepared = 64;

// MIDIOUTCAPSA, 52 bytes.
struct MidiOutCaps {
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
static_assert(sizeof(MidiOutCaps) == 52);
constexpr uint32_t kMidiOutCapsSize = 52;

// The first seven fields of MIDIHDR; 28 bytes on 32-bit Windows, which is the size passed.
struct MidiHeader {
  char* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  MidiHeader* lpNext;
  uintptr_t reserved;
};
constexpr uint32_t kMidiHeaderSize = 28;
constexpr uint32_t kMidiHeaderDone = 0x00000001;      // MHDR_DONE
constexpr uint32_t kMidiHeaderPrepared = 0x00000002;  // MHDR_PREPARED
constexpr uint32_t kMidiHeaderInQueue = 0x00000004;   // MHDR_INQUEUE

class MidiOut {
 public:
  virtual ~MidiOut() = default;
  virtual uint32_t GetNumDevs() = 0;
  virtual MidiResult GetDevCaps(uint32_t device, MidiOutCaps& caps, uint32_t size) = 0;
  // Opens with callback 0, instance 0 and CALLBACK_NULL; writes the handle only on success.
  virtual MidiResult Open(MidiOutHandle& handle, uint32_t device) = 0;
  virtual MidiResult Close(MidiOutHandle handle) = 0;
  virtual MidiResult PrepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) = 0;
  virtual MidiResult LongMsg(MidiOutHandle handle, MidiHeader& header, uint32_t size) = 0;
  virtual MidiResult UnprepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) = 0;
  // Writes the code's text, NUL-ended, into `buffer`; leaves it alone when it has none.
  virtual MidiResult GetErrorText(MidiResult code, char* buffer, uint32_t size) = 0;
};

}  // namespace tamboril
