#pragma once
// How the window writes a float: seven significant digits, trailing zeros dropped, the
// user's decimal separator (whatever text the system gives, as it is), exponent form
// (1E+07) from ten million on; "NaN", "Infinity" and "-Infinity" for what is no number.
#include <string>
#include <string_view>

namespace tamboril {

void AppendFloatText(std::string& out, float value, std::string_view decimalSeparator);
std::string FloatText(float value, std::string_view decimalSeparator);

}  // namespace tamboril
