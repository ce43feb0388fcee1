#include "osc/FloatText.h"

#include <charconv>
#include <cmath>

namespace tamboril {

namespace {

// The values the decoder hands on are whole thousandths. Below 10 000 in magnitude seven
// significant digits always reach the thousandths, and the nearest float lies closer to its
// thousandth than half a unit of the seventh digit, so the general form reads exactly as
// the thousandths with trailing zeros dropped: write those directly, about four times
// cheaper than the general conversion. Any other value returns false.
bool AppendThousandths(std::string& out, float value, std::string_view decimalSeparator) {
  const double scaled = static_cast<double>(value) * 1000.0;  // exact
  if (!(scaled > -1e7 && scaled < 1e7)) return false;        // also NaN
  const double k = std::nearbyint(scaled);
  if (static_cast<float>(k / 1000.0) != value) return false;
  auto n = static_cast<int32_t>(k);
  if (n < 0) {
    out += '-';
    n = -n;
  }
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n / 1000);
  out.append(digits, end);
  int32_t fraction = n % 1000;
  if (fraction != 0) {
    int width = 3;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --width;
    }
    out += decimalSeparator;
    for (int32_t d = width == 3 ? 100 : width == 2 ? 10 : 1; d > 0; d /= 10) {
      out += static_cast<char>('0' + fraction / d % 10);
    }
  }
  return true;
}

}  // namespace

void AppendFloatText(std::string& out, float value, std::string_view decimalSeparator) {
  if (value == 0.0f) value = 0.0f;  // no "-0"
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  if (AppendThousandths(out, value, decimalSeparator)) return;
  char buffer[32];
  // General form with 7 significant digits drops trailing zeros and switches to the
  // exponent form from 1e7 on, as the window always wrote floats; to_chars ignores locales.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::general, 7);
  if (ec != std::errc()) return;
  const size_t start = out.size();
  out.append(buffer, end);
  const size_t e = out.find('e', start);
  if (e != std::string::npos) {
    out[e] = 'E';
    // Two exponent digits at least, as "1E+07".
    const size_t digits = out.size() - (e + 2);
    if (digits < 2) out.insert(e + 2, 2 - digits, '0');
  }
  // The separator is the user's text, of any length; the point comes before the exponent.
  const size_t point = out.find('.', start);
  if (point != std::string::npos) out.replace(point, 1, decimalSeparator);
}

std::string FloatText(float value, std::string_view decimalSeparator) {
  std::string out;
  AppendFloatText(out, value, decimalSeparator);
  return out;
}

}  // namespace tamboril
