#pragma once
// How a health figure is written as text, the same in the window and in the stand-in hosts'
// lines, so that the two never disagree on a number.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "ports/Socket.h"

namespace tamboril::health {

// What a figure that has no decimal form shows (not finite, or too large for its digits),
// apart from what a caller shows for a figure it does not have at all (a silent deck).
inline constexpr std::string_view kNoFigure = "?";

// One decimal, whatever the process's locale, with `separator` for the decimal point.
inline std::string Tenths(double value, std::string_view separator = ".") {
  if (!std::isfinite(value)) return std::string(kNoFigure);
  char buffer[32];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  if (ec != std::errc()) return std::string(kNoFigure);
  std::string out(buffer, end);
  const size_t dot = out.find('.');
  if (dot != std::string::npos) out.replace(dot, 1, separator);
  return out;
}

// An IPv4 address in host byte order, "192.0.2.7".
inline std::string Dotted(uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// "192.0.2.7:52311"
inline std::string Dotted(const Endpoint& from) {
  return Dotted(from.address) + ':' + std::to_string(from.port);
}

}  // namespace tamboril::health
