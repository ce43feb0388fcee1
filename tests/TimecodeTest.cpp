// A seek of the favoured deck: Label3, the moment it names and the MTC full message.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>

#include "midi/Timecode.h"
#include "tests/fixture/Osc.h"
#include "tests/fixture/Rig.h"

namespace tamboril::test {
namespace {

using namespace osc;

class Timecode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.Start().ok());
    rig.window().PickListEntry(kDevice0Entry);
    ASSERT_EQ(rig.plugin.midi().handle(), 4660u);
    rig.clock.sleeps.clear();
    rig.journal.Clear();
  }
  void Seek(float position) { ASSERT_TRUE(rig.Receive(Deck0Seek(position))); }
  const std::string& label3() { return rig.controls().label3.caption; }
  Rig rig;
};

std::string Mtc(int hours, int minutes, int seconds) {
  return Bytes({0xF0, 0x7F, 0x01, 0x01, 0x01, hours, minutes, seconds, 0x00, 0xF7});
}

struct SeekCase {
  const char* name;
  float position;
  const char* label;
  std::optional<std::string> bytes;  // none: nothing sent
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class Seeks : public Timecode, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seeks, SendOneFullMessageOfTheWholeSeconds) {
  const SeekCase& c = GetParam();
  Seek(c.position);
  EXPECT_EQ(label3(), c.label);
  if (c.bytes) {
    ASSERT_EQ(rig.midi.sent.size(), 1u);
    EXPECT_EQ(rig.midi.sent[0].bytes, *c.bytes);
    EXPECT_EQ(rig.midi.sent[0].handle, 4660u);
  } else {
    EXPECT_TRUE(rig.midi.sent.empty());
  }
  EXPECT_TRUE(rig.box.shown.empty());
  EXPECT_TRUE(rig.clock.sleeps.empty()) << "the sender itself never waits";
}

INSTANTIATE_TEST_SUITE_P(
    Timecode, Seeks,
    ::testing::Values(
        SeekCase{"OneHour", 3600.0f, "Pos: 3600", Mtc(0x01, 0x00, 0x00)},
        SeekCase{"NinetySeconds", 90.0f, "Pos: 90", Mtc(0x00, 0x01, 0x1E)},
        SeekCase{"OneDayUnwrapped", 86400.0f, "Pos: 86400", Mtc(0x18, 0x00, 0x00)},
        SeekCase{"Zero", 0.0f, "Pos: 0", Mtc(0x00, 0x00, 0x00)},
        SeekCase{"FractionTruncated", 90.9f, "Pos: 90.9", Mtc(0x00, 0x01, 0x1E)},
        SeekCase{"JustBelowAnHour", 3599.999f, "Pos: 3599.999", Mtc(0x00, 0x3B, 0x3B)},
        SeekCase{"MixedUnits", 3723.0f, "Pos: 3723", Mtc(0x01, 0x02, 0x03)},
        // Toward zero, so a part of a second below zero is second 0.
        SeekCase{"SmallNegativeIsZero", -0.5f, "Pos: -0.5", Mtc(0x00, 0x00, 0x00)},
        SeekCase{"MinusOneSecond", -1.0f, "Pos: -1", std::nullopt},
        SeekCase{"MinusOneHour", -3600.0f, "Pos: -3600", std::nullopt},
        SeekCase{"Hour127", 460799.0f, "Pos: 460799", Mtc(0x7F, 0x3B, 0x3B)},
        SeekCase{"Hour128SendsNothing", 460800.0f, "Pos: 460800", std::nullopt},
        SeekCase{"Hour256SendsNothing", 921600.0f, "Pos: 921600", std::nullopt},
        SeekCase{"BeyondShortHours", 1e9f, "Pos: 1E+09", std::nullopt},
        // What is no number names no moment.
        SeekCase{"NaNSendsNothing", std::numeric_limits<float>::quiet_NaN(), "Pos: NaN",
                 std::nullopt},
        SeekCase{"InfinitySendsNothing", std::numeric_limits<float>::infinity(), "Pos: Infinity",
                 std::nullopt},
        SeekCase{"MinusInfinitySendsNothing", -std::numeric_limits<float>::infinity(),
                 "Pos: -Infinity", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Timecode, TwoSeeksSendTwoCompleteMessages) {
  Seek(3600.0f);
  Seek(90.0f);
  ASSERT_EQ(rig.midi.sent.size(), 2u);
  EXPECT_EQ(rig.midi.sent[0].bytes, Mtc(0x01, 0x00, 0x00));
  EXPECT_EQ(rig.midi.sent[1].bytes, Mtc(0x00, 0x01, 0x1E));
}

TEST_F(Timecode, SeekWithoutAnOpenOutputOnlyShowsThePosition) {
  rig.window().PickListEntry(0);
  Seek(3600.0f);
  EXPECT_EQ(label3(), "Pos: 3600");
  EXPECT_TRUE(rig.midi.sent.empty());
  EXPECT_TRUE(rig.box.shown.empty());
}

TEST_F(Timecode, PositionUsesTheUsersSeparator) {
  rig.clock.decimalSeparator = ',';
  Seek(90.5f);
  EXPECT_EQ(label3(), "Pos: 90,5");
}

TEST_F(Timecode, FailedSendShowsTheSystemsTextOnce) {
  rig.midi.sendFails = kMidiErrStillPlaying;
  Seek(3600.0f);
  EXPECT_EQ(rig.midi.sent.size(), 1u);
  ASSERT_EQ(rig.box.shown.size(), 1u);
  EXPECT_EQ(rig.box.shown[0].text, "The buffer is still playing.");
  EXPECT_EQ(rig.box.shown[0].caption, "Tamboril");
  rig.midi.sendFails = kMidiOk;
  Seek(90.0f);
  EXPECT_EQ(rig.midi.sent.size(), 2u);
  EXPECT_EQ(rig.box.shown.size(), 1u);
}

TEST_F(Timecode, SeekOfTheOtherDeckSendsNothing) {
  ASSERT_TRUE(rig.Receive(XFader(0.75f)));
  Seek(3600.0f);
  EXPECT_TRUE(rig.midi.sent.empty());
  EXPECT_EQ(label3(), "");
  ASSERT_TRUE(rig.Receive(Deck1Seek(3600.0f)));
  ASSERT_EQ(rig.midi.sent.size(), 1u);
  EXPECT_EQ(rig.midi.sent[0].bytes, Mtc(0x01, 0x00, 0x00));
}

TEST_F(Timecode, SeekIsNotHeldByTheGate) {
  rig.OpenGate();
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  ASSERT_FALSE(rig.window().gateOpen());
  Seek(90.0f);
  EXPECT_EQ(rig.midi.sent.size(), 1u);
}

struct MomentCase {
  const char* name;
  float position;
  std::optional<MtcTime> moment;
};
void PrintTo(const MomentCase& c, std::ostream* os) { *os << c.name; }

class Moments : public ::testing::TestWithParam<MomentCase> {};

TEST_P(Moments, AreTheWholeSecondsWithThePositionsSign) {
  EXPECT_EQ(TimecodeAt(GetParam().position), GetParam().moment);
}

INSTANTIATE_TEST_SUITE_P(
    Timecode, Moments,
    ::testing::Values(
        MomentCase{"MixedUnits", 3723.9f, MtcTime{1, 2, 3, 0}},
        MomentCase{"NegativeKeepsItsSign", -3723.0f, MtcTime{-1, -2, -3, 0}},
        MomentCase{"PartOfASecondBelowZero", -0.5f, MtcTime{0, 0, 0, 0}},
        MomentCase{"LastHourByte", 460799.0f, MtcTime{127, 59, 59, 0}},
        MomentCase{"Hour128", 460800.0f, std::nullopt},
        MomentCase{"MinusHour128", -460800.0f, std::nullopt},
        MomentCase{"MinusHour127", -460799.0f, MtcTime{-127, -59, -59, 0}},
        MomentCase{"NaN", std::numeric_limits<float>::quiet_NaN(), std::nullopt},
        MomentCase{"Infinity", std::numeric_limits<float>::infinity(), std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

struct FrameCase {
  const char* name;
  int16_t hours, minutes, seconds, frames;
  std::optional<std::string> bytes;  // none: nothing sent
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FullFrames : public Timecode, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FullFrames, CarryEachValueInItsByteAndNothingBelowZero) {
  const FrameCase& c = GetParam();
  rig.plugin.midi().SendMtcFullFrame(c.hours, c.minutes, c.seconds, c.frames);
  if (c.bytes) {
    ASSERT_EQ(rig.midi.sent.size(), 1u);
    EXPECT_EQ(rig.midi.sent[0].bytes, *c.bytes);
  } else {
    EXPECT_TRUE(rig.midi.sent.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Timecode, FullFrames,
    ::testing::Values(
        FrameCase{"AsGiven", 1, 2, 3, 4,
                  Bytes({0xF0, 0x7F, 0x01, 0x01, 0x01, 0x01, 0x02, 0x03, 0x04, 0xF7})},
        FrameCase{"OutOfTheStandardsRange", 127, 99, 60, 30,
                  Bytes({0xF0, 0x7F, 0x01, 0x01, 0x01, 0x7F, 0x63, 0x3C, 0x1E, 0xF7})},
        FrameCase{"NegativeHours", -1, 0, 0, 0, std::nullopt},
        FrameCase{"NegativeMinutes", 0, -1, 0, 0, std::nullopt},
        FrameCase{"NegativeSeconds", 0, 0, -1, 0, std::nullopt},
        FrameCase{"NegativeFrames", 0, 0, 0, -1, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Timecode, FullFrameWithoutAnOpenOutputSendsNothing) {
  rig.plugin.midi().CloseMidiOut();
  rig.plugin.midi().SendMtcFullFrame(1, 0, 0, 0);
  EXPECT_TRUE(rig.midi.sent.empty());
  EXPECT_TRUE(rig.box.shown.empty());
}

}  // namespace
}  // namespace tamboril::test
