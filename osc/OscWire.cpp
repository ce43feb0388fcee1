#include "osc/OscWire.h"

#include <bit>
#include <cmath>

namespace tamboril::osc {

namespace {

uint32_t BigEndian32(std::string_view text) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

// Nearest integer, an exact half going to the even one, independent of the FPU mode.
double RoundHalfEven(double x) {
  const double down = std::floor(x);
  const double diff = x - down;
  if (diff > 0.5) return down + 1.0;
  if (diff < 0.5) return down;
  return std::fmod(down, 2.0) == 0.0 ? down : down + 1.0;
}

}  // namespace

float DecodeOscFloat(std::string_view text) {
  if (text.size() != 4) return 0.0f;
  const float value = std::bit_cast<float>(BigEndian32(text));
  // A NaN or an infinity has no thousandths to round to: it passes unchanged, so that the
  // rules see that no number came (no deck favoured, no timecode sent) instead of a
  // made-up 0 that would move the crossfader and send a seek to 00:00:00.
  if (!std::isfinite(value)) return value;
  // float * 1000 is exact in double, so only the rounding itself decides.
  const double thousandths = RoundHalfEven(static_cast<double>(value) * 1000.0);
  return static_cast<float>(thousandths / 1000.0);
}

int16_t DecodeOscInt(std::string_view text) {
  if (text.size() != 4) return 0;
  return static_cast<int16_t>(static_cast<uint16_t>(BigEndian32(text) & 0xFFFFu));
}

}  // namespace tamboril::osc
