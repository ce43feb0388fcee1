#include "osc/FloatText.h"

#include <charconv>

namespace tamboril {

void AppendFloatText(std::string& out, float value, char decimalSeparator) {
  if (value == 0.0f) value = 0.0f;  // no "-0"
  char buffer[32];
  // General form with 7 significant digits drops trailing zeros and switches to the
  // exponent form from 1e7 on, as the window always wrote floats; to_chars ignores locales.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::general, 7);
  if (ec != std::errc()) return;
  const size_t start = out.size();
  out.append(buffer, end);
  for (size_t i = start; i < out.size(); ++i) {
    char& c = out[i];
    if (c == '.') {
      c = decimalSeparator;
    } else if (c == 'e') {
      c = 'E';
      // Two exponent digits at least, as "1E+07".
      const size_t digits = out.size() - (i + 2);
      if (digits < 2) out.insert(i + 2, 2 - digits, '0');
      break;
    }
  }
}

std::string FloatText(float value, char decimalSeparator) {
  std::string out;
  AppendFloatText(out, value, decimalSeparator);
  return out;
}

}  // namespace tamboril
