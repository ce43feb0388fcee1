#include "platform/posix/DumpMidiOut.h"

#include <algorithm>
#include <cstring>

namespace tamboril::posix {

const char* MidiErrorText(MidiResult code) {
  switch (code) {
    case 0: return "No error.";
    case 1: return "An unspecified error occurred.";
    case 2: return "The device identifier is out of range.";
    case 3: return "The driver could not be enabled.";
    case 4: return "The device is already in use by another program.";
    case 5: return "The device handle is not valid.";
    case 6: return "No driver is installed for the device.";
    case 7: return "Not enough memory is available.";
    case 8: return "The device does not support this function.";
    case 9: return "The error number is out of range.";
    case 10: return "A flag that is not valid was passed.";
    case 11: return "A parameter that is not valid was passed.";
    case 64: return "The header has not been prepared.";
    case 65: return "The device is still playing the buffer.";
    case 66: return "No MIDI map is present.";
    case 67: return "The port is busy transmitting data.";
    case 68: return "The MIDI map names a device that is not present.";
    case 69: return "The MIDI setup is not valid.";
    default: return nullptr;
  }
}

MidiResult DumpMidiOut::GetDevCaps(uint32_t device, MidiOutCaps& caps, uint32_t size) {
  if (!dump_ || device != 0) return kMidiErrBadDeviceId;  // the mapper is never there
  if (size < kMidiOutCapsSize) return kMmsysErrInvalParam;
  caps = MidiOutCaps{};
  std::strncpy(caps.szPname, kDeviceName, sizeof caps.szPname - 1);
  caps.wTechnology = 1;     // MOD_MIDIPORT
  caps.wChannelMask = 0xFFFF;
  return kMidiOk;
}

MidiResult DumpMidiOut::Open(MidiOutHandle& handle, uint32_t device) {
  if (!dump_ || device != 0) return kMidiErrBadDeviceId;
  if (open_) return kMmsysErrAllocated;
  open_ = true;
  handle = kHandle;
  return kMidiOk;
}

MidiResult DumpMidiOut::Close(MidiOutHandle handle) {
  if (!Valid(handle)) return kMidiErrInvalidHandle;
  open_ = false;  // every message is done when its send returns, so none can still play
  return kMidiOk;
}

MidiResult DumpMidiOut::PrepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) {
  if (!Valid(handle)) return kMidiErrInvalidHandle;
  if (size < kMidiHeaderSize || header.lpData == nullptr) return kMmsysErrInvalParam;
  header.dwFlags |= kMidiHeaderPrepared;
  return kMidiOk;
}

MidiResult DumpMidiOut::LongMsg(MidiOutHandle handle, MidiHeader& header, uint32_t size) {
  if (!Valid(handle)) return kMidiErrInvalidHandle;
  if (size < kMidiHeaderSize) return kMmsysErrInvalParam;
  if ((header.dwFlags & kMidiHeaderPrepared) == 0) return kMidiErrUnprepared;
  header.dwFlags &= ~kMidiHeaderDone;
  dump_(reinterpret_cast<const uint8_t*>(header.lpData), header.dwBufferLength);
  header.dwFlags |= kMidiHeaderDone;
  return kMidiOk;
}

MidiResult DumpMidiOut::UnprepareHeader(MidiOutHandle handle, MidiHeader& header, uint32_t size) {
  if (!Valid(handle)) return kMidiErrInvalidHandle;
  if (size < kMidiHeaderSize) return kMmsysErrInvalParam;
  if ((header.dwFlags & kMidiHeaderInQueue) != 0) return kMidiErrStillPlaying;
  header.dwFlags &= ~kMidiHeaderPrepared;
  return kMidiOk;
}

MidiResult DumpMidiOut::GetErrorText(MidiResult code, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return kMmsysErrInvalParam;
  const char* text = MidiErrorText(code);
  if (text == nullptr) return kMmsysErrBadErrNum;  // the buffer is left as it was
  const size_t n = std::min<size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return kMidiOk;
}

}  // namespace tamboril::posix
