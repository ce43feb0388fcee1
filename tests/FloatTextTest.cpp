#include "osc/FloatText.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace tamboril {
namespace {

struct TextCase {
  const char* name;
  float value;
  const char* separator;
  const char* text;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class FloatTextValues : public ::testing::TestWithParam<TextCase> {};

TEST_P(FloatTextValues, WritesSevenSignificantDigits) {
  const TextCase& c = GetParam();
  EXPECT_EQ(FloatText(c.value, c.separator), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    FloatText, FloatTextValues,
    ::testing::Values(TextCase{"ThreeQuarters", 0.75f, ".", "0.75"},
                      TextCase{"Whole", 2.0f, ".", "2"},
                      TextCase{"Negative", -1.5f, ".", "-1.5"},
                      TextCase{"Fraction", 123.456f, ".", "123.456"},
                      TextCase{"Centre", 0.502f, ".", "0.502"},
                      TextCase{"ZerosBeforeSeparatorStay", 100.0f, ".", "100"},
                      TextCase{"Tenth", 0.1f, ".", "0.1"},
                      TextCase{"SevenDigits", 1234567.0f, ".", "1234567"},
                      TextCase{"BelowTenMillion", 9999999.0f, ".", "9999999"},
                      TextCase{"TenMillion", 1e7f, ".", "1E+07"},
                      TextCase{"MinusTenMillion", -1e7f, ".", "-1E+07"},
                      TextCase{"ExponentWithFraction", 15000000.0f, ".", "1.5E+07"},
                      TextCase{"ExponentRounded", 12345678.0f, ".", "1.234568E+07"},
                      TextCase{"LargeExponent", 3.4e38f, ".", "3.4E+38"},
                      TextCase{"Zero", 0.0f, ".", "0"},
                      TextCase{"NegativeZero", -0.0f, ".", "0"},
                      TextCase{"Comma", 0.75f, ",", "0,75"},
                      TextCase{"CommaNegative", -1.5f, ",", "-1,5"},
                      TextCase{"CommaExponent", 15000000.0f, ",", "1,5E+07"},
                      TextCase{"CommaWhole", 2.0f, ",", "2"},
                      // A locale may give any short text; it is written as it is.
                      TextCase{"LongSeparator", 0.75f, " dec ", "0 dec 75"},
                      TextCase{"LongSeparatorGeneralForm", 1234.5678f, "::", "1234::568"},
                      TextCase{"LongSeparatorExponent", 15000000.0f, "<e.>", "1<e.>5E+07"},
                      TextCase{"TwoByteSeparator", -1.5f, "\xD9\xAB", "-1\xD9\xAB" "5"},
                      TextCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), ".", "NaN"},
                      TextCase{"Infinity", std::numeric_limits<float>::infinity(), ".", "Infinity"},
                      TextCase{"MinusInfinity", -std::numeric_limits<float>::infinity(), ",",
                               "-Infinity"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FloatText, AppendKeepsWhatCameBefore) {
  std::string text = "Pos: ";
  AppendFloatText(text, 90.5f, ".");
  EXPECT_EQ(text, "Pos: 90.5");
}

}  // namespace
}  // namespace tamboril
