#pragma once
// The MIDI output as the core uses it: list the outputs, open one, close it, send one long
// message on it, and tell the user what a result means. Results are the system's own codes,
// compared with 0; how the system wants a message handed over is the platform's business.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tamboril {

using MidiOutHandle = uint32_t;  // 0: no output open
using MidiResult = uint32_t;

// Device numbers are the system's 32-bit ones: 0 to count - 1, and the mapper.
constexpr uint32_t kMidiMapper = 0xFFFFFFFFu;  // device -1

// The system's codes that the plug-in's callers and doubles name.
constexpr MidiResult kMidiOk = 0;
constexpr MidiResult kMidiErrBadDeviceId = 2;
constexpr MidiResult kMidiErrAllocated = 4;
constexpr MidiResult kMidiErrInvalidHandle = 5;
constexpr MidiResult kMidiErrNoDriver = 6;
constexpr MidiResult kMidiErrUnprepared = 64;
constexpr MidiResult kMidiErrStillPlaying = 65;

// The system writes a result's text into a buffer of this many characters, spaces until it
// writes: a text has at most 127 characters and ends at its NUL, and a code the system has
// no text for shows the buffer's spaces.
constexpr size_t kMidiErrorTextSize = 128;

// `name` (the product name up to its first NUL, at most 31 characters) only when `result` is 0.
struct MidiOutputName {
  MidiResult result = kMidiOk;
  std::string name;
};

// `handle` is 0 unless `result` is 0.
struct MidiOpened {
  MidiResult result = kMidiOk;
  MidiOutHandle handle = 0;
};

class MidiOut {
 public:
  virtual ~MidiOut() = default;
  virtual uint32_t OutputCount() = 0;
  virtual MidiOutputName OutputName(uint32_t device) = 0;
  // Opens without a callback: the system never calls into the plug-in.
  virtual MidiOpened Open(uint32_t device) = 0;
  virtual MidiResult Close(MidiOutHandle handle) = 0;
  // Sends `bytes` as one long message on the open `handle`. The bytes need live only for
  // the call. Returns the result the user must be told of; 0: nothing to tell.
  virtual MidiResult SendLongMessage(MidiOutHandle handle, std::span<const uint8_t> bytes) = 0;
  // The system's text for `code`, as it wrote it; none when it has no text for the code.
  virtual std::optional<std::string> ErrorText(MidiResult code) = 0;
};

}  // namespace tamboril
