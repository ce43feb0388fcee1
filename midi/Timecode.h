#pragma once
// A seek position as the moment of a MIDI Time Code full message.
#include <cstdint>
#include <optional>

namespace tamboril {

struct MtcTime {
  int16_t hours = 0;
  int16_t minutes = 0;
  int16_t seconds = 0;
  int16_t frames = 0;

  bool operator==(const MtcTime&) const = default;
};

// The whole seconds of `position` (toward zero) as hours, minutes and seconds, each with
// the position's sign; frames are 0. None for a position that names no moment or whose
// hours are no MIDI data byte (128 or more either way).
std::optional<MtcTime> TimecodeAt(float position);

}  // namespace tamboril
