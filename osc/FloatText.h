#pragma once
// How the window writes a float: seven significant digits, trailing zeros dropped, the
// user's decimal separator, exponent form (1E+07) from ten million on; "NaN", "Infinity"
// and "-Infinity" for what is no number.
#include <string>

namespace tamboril {

void AppendFloatText(std::string& out, float value, char decimalSeparator);
std::string FloatText(float value, char decimalSeparator);

}  // namespace tamboril
