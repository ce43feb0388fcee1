#include "platform/win32/Win32MidiOut.h"

#include "platform/win32/WinApi.h"
#include <mmsystem.h>

#include <cstddef>

namespace tamboril::win32 {

// The core's records must be the system's, field by field.
static_assert(sizeof(void*) == 4, "the 32-bit layout");
static_assert(sizeof(MidiHeader) == 28 && kMidiHeaderSize == 28);
static_assert(offsetof(MIDIHDR, dwOffset) == 28, "MidiHeader is MIDIHDR without its later fields");
static_assert(offsetof(MidiHeader, lpData) == offsetof(MIDIHDR, lpData));
static_assert(offsetof(MidiHeader, dwBufferLength) == offsetof(MIDIHDR, dwBufferLength));
static_assert(offsetof(MidiHeader, dwBytesRecorded) == offsetof(MIDIHDR, dwBytesRecorded));
static_assert(offsetof(MidiHeader, dwUser) == offsetof(MIDIHDR, dwUser));
static_assert(offsetof(MidiHeader, dwFlags) == offsetof(MIDIHDR, dwFlags));
static_assert(offsetof(MidiHeader, lpNext) == offsetof(MIDIHDR, lpNext));
static_assert(offsetof(MidiHeader, reserved) == offsetof(MIDIHDR, reserved));
static_assert(kMidiHeaderDone == MHDR_DONE && kMidiHeaderPrepared == MHDR_PREPARED &&
              kMidiHeaderInQueue == MHDR_INQUEUE);
static_assert(sizeof(MidiOutCaps) == sizeof(MIDIOUTCAPSA) && kMidiOutCapsSize == sizeof(MIDIOUTCAPSA));
static_assert(offsetof(MidiOutCaps, szPname) == offsetof(MIDIOUTCAPSA, szPname));
static_assert(offsetof(MidiOutCaps, dwSupport) == offsetof(MIDIOUTCAPSA, dwSupport));
static_assert(kMidiMapper == MIDI_MAPPER);
static_assert(kMidiErrBadDeviceId == MMSYSERR_BADDEVICEID && kMidiErrInvalidHandle == MMSYSERR_INVALHANDLE &&
              kMidiErrStillPlaying == MIDIERR_STILLPLAYING && kMidiErrUnprepared == MIDIERR_UNPREPARED);

namespace {
HMIDIOUT Handle(MidiOutHandle h) { return reinterpret_cast<HMIDIOUT>(static_cast<uintptr_t>(h)); }
MIDIHDR* Header(MidiHeader& h) { return reinterpret_cast<MIDIHDR*>(&h); }
}  // namespace

uint32_t Win32MidiOut::GetNumDevs() { return midiOutGetNumDevs(); }

MidiResult Win32MidiOut::GetDevCaps(uint32_t device, MidiOutCaps& caps, uint32_t size) {
  return midiOutGetDevCapsA(device, reinterpret_cast<MIDIOUTCAPSA*>(&caps), size);
}

MidiResult Win32MidiOut::Open(MidiOutHandle& handle, uint32_t device) {
  HMIDIOUT out = nullptr;
  const MMRESULT result = midiOutOpen(&out, device, 0, 0, CALLBACK_NULL);
  if (result == MMSYSERR_NOERROR) handle = static_cast<MidiOutHandle>(reinterpret_cast<uintptr_t>(out));
  return result;
}

MidiResult Win32MidiOut::Close(MidiOutHandle handle) { return midiOutClose(Handle(handle)); }

MidiResult Win32MidiOut::PrepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) {
  return midiOutPrepareHeader(Handle(handle), Header(header), size);
}

MidiResult Win32MidiOut::LongMsg(MidiOutHandle handle, MidiHeader& header, uint32_t size) {
  return midiOutLongMsg(Handle(handle), Header(header), size);
}

MidiResult Win32MidiOut::UnprepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) {
  return midiOutUnprepareHeader(Handle(handle), Header(header), size);
}

MidiResult Win32MidiOut::GetErrorText(MidiResult code, char* buffer, uint32_t size) {
  return midiOutGetErrorTextA(code, buffer, size);
}

}  // namespace tamboril::win32
