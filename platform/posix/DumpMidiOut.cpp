#include "platform/posix/DumpMidiOut.h"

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

MidiOutputName DumpMidiOut::OutputName(uint32_t device) {
  if (!dump_ || device != 0) return {kMidiErrBadDeviceId, {}};  // the mapper is never there
  return {kMidiOk, kDeviceName};
}

MidiOpened DumpMidiOut::Open(uint32_t device) {
  if (!dump_ || device != 0) return {kMidiErrBadDeviceId, 0};
  if (open_) return {kMmsysErrAllocated, 0};
  open_ = true;
  return {kMidiOk, kHandle};
}

MidiResult DumpMidiOut::Close(MidiOutHandle handle) {
  if (!Valid(handle)) return kMidiErrInvalidHandle;
  open_ = false;  // every message is done when its send returns, so none can still play
  return kMidiOk;
}

MidiResult DumpMidiOut::SendLongMessage(MidiOutHandle handle, std::span<const uint8_t> bytes) {
  if (!Valid(handle)) return kMidiErrInvalidHandle;
  dump_(bytes.data(), bytes.size());
  return kMidiOk;
}

std::optional<std::string> DumpMidiOut::ErrorText(MidiResult code) {
  const char* text = MidiErrorText(code);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace tamboril::posix
