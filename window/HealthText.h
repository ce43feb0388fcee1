#pragma once
// The timing health as the Windows window shows it to an operator: short lines in words,
// numbers with the user's decimal separator, joined by CR LF for a multi-line text box.
#include <string>
#include <string_view>

#include "health/HealthReport.h"

namespace tamboril {

std::string HealthText(const health::HealthReport& report, std::string_view decimalSeparator);

}  // namespace tamboril
