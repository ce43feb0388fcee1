/*
 * Pins down how raw OSC argument bytes become numbers, and the exact bytes of the pong.
 * Parameterised suites feed byte strings, high byte first, to the two decoders: floats are rounded
 * to thousandths, integers are cut to their low 16 bits, and a string that is not four bytes long
 * gives zero from both. NaN and the largest float have tests of their own, because they are
 * checked for a property and not against one expected value. The tests share no state and can run
 * in any order.
 */
#include "osc/OscWire.h"

#include <gtest/gtest.h>

#include <limits>

#include <ostream>

#include <bit>
#include <cmath>

#include "tests/fixture/Osc.h"

namespace tamboril {
namespace {

using test::osc::Bytes;

// The name becomes part of the test's name, so it must be unique in the list and made of letters,
// digits and underscores.
struct FloatCase {
  const char* name;
  std::string bytes;
  float expected;
};
// GoogleTest finds this through the argument's namespace and uses it to print the parameter, so it
// has to stay in the same namespace as the type.
void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

class DecodeOscFloatValues : public ::testing::TestWithParam<FloatCase> {};

TEST_P(DecodeOscFloatValues, RoundsToThousandths) {
  const FloatCase& c = GetParam();
  const float got = osc::DecodeOscFloat(c.bytes);
  // Comparing bits is stricter than comparing floats: a neighbouring float fails, and so does a
  // zero of the other sign, which == would accept.
  EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.expected))
      << got << " instead of " << c.expected;
}

// The halves are exact in binary, so the tie rule alone decides them: 0.0625 is 62.5 thousandths
// and goes to 62, while 0.1875 is 187.5 and goes to 188. NotAHalf is 502.1 thousandths, which
// rounds to 502 and so ends in the same bits as Centre.
INSTANTIATE_TEST_SUITE_P(
    OscWire, DecodeOscFloatValues,
    ::testing::Values(
        FloatCase{"Half", Bytes({0x3F, 0x00, 0x00, 0x00}), 0.5f},
        // The crossfader centre keeps its own bit pattern.
        FloatCase{"Centre", Bytes({0x3F, 0x00, 0x83, 0x12}), std::bit_cast<float>(0x3F008312u)},
        FloatCase{"ThreeQuarters", Bytes({0x3F, 0x40, 0x00, 0x00}), 0.75f},
        FloatCase{"MinusOne", Bytes({0xBF, 0x80, 0x00, 0x00}), -1.0f},
        FloatCase{"Fraction", Bytes({0x42, 0xF6, 0xE9, 0x79}), 123.456f},
        // Exact halves of a thousandth go to the even one.
        FloatCase{"HalfDownToEven", Bytes({0x3D, 0x80, 0x00, 0x00}), 0.062f},       // 0.0625
        FloatCase{"HalfUpToEven", Bytes({0x3E, 0x40, 0x00, 0x00}), 0.188f},         // 0.1875
        FloatCase{"HalfDown5_16", Bytes({0x3E, 0xA0, 0x00, 0x00}), 0.312f},         // 0.3125
        FloatCase{"HalfUp7_16", Bytes({0x3E, 0xE0, 0x00, 0x00}), 0.438f},           // 0.4375
        FloatCase{"HalfDown9_16", Bytes({0x3F, 0x10, 0x00, 0x00}), 0.562f},         // 0.5625
        FloatCase{"NegativeHalfToEven", Bytes({0xBD, 0x80, 0x00, 0x00}), -0.062f},  // -0.0625
        FloatCase{"HalfAboveOne", Bytes({0x3F, 0x88, 0x00, 0x00}), 1.062f},         // 1.0625
        FloatCase{"NotAHalf", test::osc::F(0.5021f), std::bit_cast<float>(0x3F008312u)},
        FloatCase{"Whole", test::osc::F(3600.0f), 3600.0f},
        // An infinity has no thousandths and stays as it is.
        FloatCase{"PlusInfinity", Bytes({0x7F, 0x80, 0x00, 0x00}),
                  std::numeric_limits<float>::infinity()},
        FloatCase{"MinusInfinity", Bytes({0xFF, 0x80, 0x00, 0x00}),
                  -std::numeric_limits<float>::infinity()}),
    [](const auto& p) { return std::string(p.param.name); });

// A NaN is unequal even to itself, so only isnan can judge the result. The inputs cover both signs
// and a pattern with just the lowest bit set.
TEST(OscWire, DecodeOscFloatOfANaNIsANaN) {
  for (const std::string& bytes : {Bytes({0x7F, 0xC0, 0x00, 0x00}), Bytes({0x7F, 0x80, 0x00, 0x01}),
                                   Bytes({0xFF, 0xC0, 0x00, 0x00})}) {
    EXPECT_TRUE(std::isnan(osc::DecodeOscFloat(bytes)));
  }
}

// These bytes are about 3.4e38. Scaling that by 1000 in single precision would overflow to
// infinity, which this test would catch.
TEST(OscWire, DecodeOscFloatOfTheLargestFloatStaysFinite) {
  EXPECT_TRUE(std::isfinite(osc::DecodeOscFloat(Bytes({0x7F, 0x7F, 0xFF, 0xFF}))));
}

struct IntCase {
  std::string bytes;
  int16_t expected;
};
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.expected; }

class DecodeOscIntValues : public ::testing::TestWithParam<IntCase> {};

// The upper two bytes are dropped, not clamped to the range: 40000 is 0x9C40, which as a signed
// 16-bit value is 40000 - 65536 = -25536.
TEST_P(DecodeOscIntValues, TakesTheLow16BitsAsSigned) {
  EXPECT_EQ(osc::DecodeOscInt(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(OscWire, DecodeOscIntValues,
                         ::testing::Values(IntCase{Bytes({0, 0, 0, 3}), 3},
                                           IntCase{Bytes({0xFF, 0xFF, 0xFF, 0xFF}), -1},
                                           IntCase{Bytes({0, 0, 0x7F, 0xFF}), 32767},
                                           IntCase{Bytes({0, 0, 0x80, 0x00}), -32768},
                                           IntCase{Bytes({0, 1, 0, 0}), 0},         // 65536
                                           IntCase{Bytes({0x12, 0x34, 0, 5}), 5},
                                           IntCase{Bytes({0, 0, 0x9C, 0x40}), -25536}));  // 40000

// Covers an empty string, one byte too few and one too many. The first four bytes of the longer
// strings would decode to 0.75 as a float and to 3 as an integer, so a decoder that merely ignored
// the extra byte would fail.
class DecodeWrongLength : public ::testing::TestWithParam<std::string> {};

TEST_P(DecodeWrongLength, GivesZero) {
  EXPECT_EQ(osc::DecodeOscFloat(GetParam()), 0.0f);
  EXPECT_EQ(osc::DecodeOscInt(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(OscWire, DecodeWrongLength,
                         ::testing::Values(std::string(), Bytes({0x3F, 0x40, 0x00}),
                                           Bytes({0x3F, 0x40, 0x00, 0x00, 0x01}),
                                           Bytes({0x00, 0x00, 0x00, 0x03, 0x00})));

TEST(OscWire, PongIsTheFixed24Bytes) {
  const std::string expected =
      Bytes({0x2F, 0x5F, 0x5F, 0x50, 0x4F, 0x4E, 0x47, 0x00, 0x2C, 0x73, 0x00, 0x00, 0x44, 0x4D,
             0x58, 0x43, 0x6F, 0x6E, 0x74, 0x72, 0x6F, 0x6C, 0x00, 0x00});
  // The zero bytes belong to the message. A copy that stopped at the first of them would hold 7
  // bytes instead of 24.
  EXPECT_EQ(std::string(osc::kPong), expected);
}

}  // namespace
}  // namespace tamboril
