#include "midi/Timecode.h"

#include <array>
#include <cmath>

#include "midi/MidiPort.h"

namespace tamboril {

std::optional<MtcTime> TimecodeAt(float position) {
  if (!std::isfinite(position)) return std::nullopt;
  const double whole = std::trunc(static_cast<double>(position));  // the second it lies in
  if (whole >= 128.0 * 3600.0 || whole <= -128.0 * 3600.0) return std::nullopt;
  const auto seconds = static_cast<int32_t>(whole);
  return MtcTime{static_cast<int16_t>(seconds / 3600), static_cast<int16_t>((seconds / 60) % 60),
                 static_cast<int16_t>(seconds % 60), 0};
}

MidiPort::Sent MidiPort::SendMtcFullFrame(int16_t hours, int16_t minutes, int16_t seconds,
                                int16_t frames) {
  if (handle_ == 0) return Sent::Nothing;
  if (hours < 0 || minutes < 0 || seconds < 0 || frames < 0) return Sent::Nothing;
  const std::array<uint8_t, 10> message = {
      0xF0, 0x7F, 0x01, 0x01, 0x01, static_cast<uint8_t>(hours), static_cast<uint8_t>(minutes),
      static_cast<uint8_t>(seconds), static_cast<uint8_t>(frames), 0xF7};
  const MidiResult result = midi_.SendLongMessage(handle_, message);
  if (result == kMidiOk) return Sent::Sent;
  ShowMidiError(static_cast<int16_t>(result));
  return Sent::Failed;
}

}  // namespace tamboril
