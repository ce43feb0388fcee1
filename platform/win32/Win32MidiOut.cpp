#include "platform/win32/Win32MidiOut.h"

#include "platform/win32/WinApi.h"
#include "platform/win32/Win32System.h"
#include <mmsystem.h>

#include <cstddef>

namespace tamboril::win32 {

using winmm::Caps;
using winmm::Header;

// The portable records must be the system's, field by field.
static_assert(sizeof(void*) == 4, "the 32-bit layout");
static_assert(sizeof(Header) == 28 && winmm::kHeaderSize == 28);
static_assert(offsetof(MIDIHDR, dwOffset) == 28, "Header is MIDIHDR without its later fields");
static_assert(offsetof(Header, lpData) == offsetof(MIDIHDR, lpData));
static_assert(offsetof(Header, dwBufferLength) == offsetof(MIDIHDR, dwBufferLength));
static_assert(offsetof(Header, dwBytesRecorded) == offsetof(MIDIHDR, dwBytesRecorded));
static_assert(offsetof(Header, dwUser) == offsetof(MIDIHDR, dwUser));
static_assert(offsetof(Header, dwFlags) == offsetof(MIDIHDR, dwFlags));
static_assert(offsetof(Header, lpNext) == offsetof(MIDIHDR, lpNext));
static_assert(offsetof(Header, reserved) == offsetof(MIDIHDR, reserved));
static_assert(winmm::kHeaderDone == MHDR_DONE && winmm::kHeaderPrepared == MHDR_PREPARED &&
              winmm::kHeaderInQueue == MHDR_INQUEUE);
static_assert(sizeof(Caps) == sizeof(MIDIOUTCAPSA) && winmm::kCapsSize == sizeof(MIDIOUTCAPSA));
static_assert(offsetof(Caps, szPname) == offsetof(MIDIOUTCAPSA, szPname));
static_assert(offsetof(Caps, dwSupport) == offsetof(MIDIOUTCAPSA, dwSupport));
static_assert(kMidiMapper == MIDI_MAPPER);
static_assert(kMidiErrBadDeviceId == MMSYSERR_BADDEVICEID && kMidiErrAllocated == MMSYSERR_ALLOCATED &&
              kMidiErrInvalidHandle == MMSYSERR_INVALHANDLE && kMidiErrNoDriver == MMSYSERR_NODRIVER &&
              kMidiErrStillPlaying == MIDIERR_STILLPLAYING && kMidiErrUnprepared == MIDIERR_UNPREPARED);

namespace {
HMIDIOUT Handle(MidiOutHandle h) { return reinterpret_cast<HMIDIOUT>(static_cast<uintptr_t>(h)); }
MIDIHDR* System(Header& h) { return reinterpret_cast<MIDIHDR*>(&h); }
void SleepFor(uint32_t ms) { ::Sleep(ms); }
}  // namespace

uint32_t Win32Winmm::GetNumDevs() { return midiOutGetNumDevs(); }

MidiResult Win32Winmm::GetDevCaps(uint32_t device, Caps& caps, uint32_t size) {
  return midiOutGetDevCapsA(device, reinterpret_cast<MIDIOUTCAPSA*>(&caps), size);
}

MidiResult Win32Winmm::Open(MidiOutHandle& handle, uint32_t device) {
  HMIDIOUT out = nullptr;
  const MMRESULT result = midiOutOpen(&out, device, 0, 0, CALLBACK_NULL);
  if (result == MMSYSERR_NOERROR) handle = static_cast<MidiOutHandle>(reinterpret_cast<uintptr_t>(out));
  return result;
}

MidiResult Win32Winmm::Close(MidiOutHandle handle) { return midiOutClose(Handle(handle)); }

MidiResult Win32Winmm::PrepareHeader(MidiOutHandle handle, Header& header, uint32_t size) {
  return midiOutPrepareHeader(Handle(handle), System(header), size);
}

MidiResult Win32Winmm::LongMsg(MidiOutHandle handle, Header& header, uint32_t size) {
  return midiOutLongMsg(Handle(handle), System(header), size);
}

MidiResult Win32Winmm::UnprepareHeader(MidiOutHandle handle, Header& header, uint32_t size) {
  return midiOutUnprepareHeader(Handle(handle), System(header), size);
}

MidiResult Win32Winmm::GetErrorText(MidiResult code, char* buffer, uint32_t size) {
  return midiOutGetErrorTextA(code, buffer, size);
}

Win32MidiOut::Win32MidiOut() : Win32Winmm(), WinmmMidiOut(static_cast<Win32Winmm&>(*this), SleepFor, CounterMicros) {}

}  // namespace tamboril::win32
