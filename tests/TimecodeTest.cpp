// A seek of the favoured deck: Label3, the MTC full message and the life of its header.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <limits>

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
  std::vector<std::string> MidiJournal() {
    std::vector<std::string> out;
    for (const std::string& e : rig.journal.entries) {
      if (e.rfind("midi.", 0) == 0 || e.rfind("sleep", 0) == 0) out.push_back(e);
    }
    return out;
  }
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

TEST_F(Timecode, HeaderIsFreshAndTheSameForPrepareSendAndUnprepare) {
  Seek(90.0f);
  ASSERT_EQ(rig.midi.sent.size(), 1u);
  const SentMessage& m = rig.midi.sent[0];
  EXPECT_NE(m.fieldsAtPrepare.lpData, nullptr);
  EXPECT_EQ(m.fieldsAtPrepare.dwBufferLength, 10u);
  EXPECT_EQ(m.fieldsAtPrepare.dwBytesRecorded, 0u);
  EXPECT_EQ(m.fieldsAtPrepare.dwUser, 0u);
  EXPECT_EQ(m.fieldsAtPrepare.dwFlags, 0u);
  EXPECT_EQ(m.fieldsAtPrepare.lpNext, nullptr);
  EXPECT_EQ(m.fieldsAtPrepare.reserved, 0u);
  EXPECT_EQ(m.sizeAtPrepare, 28u);
  EXPECT_EQ(m.sizeAtSend, 28u);
  EXPECT_EQ(MidiJournal(),
            (std::vector<std::string>{"midi.PrepareHeader", "midi.LongMsg", "midi.UnprepareHeader"}));
  ASSERT_EQ(rig.midi.unprepared.size(), 1u);
  EXPECT_EQ(rig.midi.unprepared[0], m.header);
  EXPECT_EQ(rig.midi.heldHeaders(), 0u);
  EXPECT_EQ(rig.plugin.midi().pendingMessages(), 0u);
}

TEST_F(Timecode, TwoSeeksSendTwoCompleteMessagesWithTheirOwnHeaders) {
  Seek(3600.0f);
  Seek(90.0f);
  ASSERT_EQ(rig.midi.sent.size(), 2u);
  EXPECT_EQ(rig.midi.sent[0].bytes, Mtc(0x01, 0x00, 0x00));
  EXPECT_EQ(rig.midi.sent[1].bytes, Mtc(0x00, 0x01, 0x1E));
  for (const SentMessage& m : rig.midi.sent) {
    EXPECT_EQ(m.fieldsAtPrepare.dwFlags, 0u);
    EXPECT_EQ(m.fieldsAtPrepare.dwBufferLength, 10u);
  }
  EXPECT_EQ(rig.midi.unprepared.size(), 2u);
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

TEST_F(Timecode, FinishedMessageIsUnpreparedWithoutWaiting) {
  Seek(90.0f);
  EXPECT_TRUE(rig.clock.sleeps.empty());
}

TEST_F(Timecode, WaitsInMillisecondStepsUntilTheOutputIsDone) {
  rig.midi.playMs = 5;
  Seek(90.0f);
  EXPECT_EQ(rig.clock.sleeps, std::vector<uint32_t>(5, 1));
  EXPECT_EQ(MidiJournal(),
            (std::vector<std::string>{"midi.PrepareHeader", "midi.LongMsg", "sleep 1", "sleep 1",
                                      "sleep 1", "sleep 1", "sleep 1", "midi.UnprepareHeader"}));
  EXPECT_TRUE(rig.box.shown.empty());
  EXPECT_EQ(rig.plugin.midi().pendingMessages(), 0u);
}

TEST_F(Timecode, StillPlayingMessageStaysAliveAndIsReleasedAtTheNextSend) {
  rig.midi.holdMessages = true;
  Seek(3600.0f);
  EXPECT_EQ(rig.clock.sleeps, std::vector<uint32_t>(20, 1));
  ASSERT_EQ(rig.box.shown.size(), 1u);
  EXPECT_EQ(rig.box.shown[0].text, "The buffer is still playing.");
  EXPECT_EQ(rig.box.shown[0].caption, "Tamboril");
  EXPECT_EQ(rig.plugin.midi().pendingMessages(), 1u);
  EXPECT_EQ(rig.midi.heldHeaders(), 1u);
  EXPECT_TRUE(rig.midi.HeldMessagesIntact());

  // Other work goes on while the output plays; the held memory must not move or change.
  ASSERT_TRUE(rig.Receive(XFader(0.2f)));
  EXPECT_TRUE(rig.midi.HeldMessagesIntact());

  rig.midi.Release();
  const MidiHeader* first = rig.midi.sent[0].header;
  Seek(90.0f);
  ASSERT_FALSE(rig.midi.unprepared.empty());
  EXPECT_EQ(rig.midi.unprepared[0], first);
  ASSERT_EQ(rig.midi.sent.size(), 2u);
  EXPECT_EQ(rig.midi.sent[1].bytes, Mtc(0x00, 0x01, 0x1E));
  EXPECT_EQ(rig.midi.heldHeaders(), 0u);
  EXPECT_EQ(rig.plugin.midi().pendingMessages(), 0u);
  EXPECT_EQ(rig.box.shown.size(), 1u);
}

TEST_F(Timecode, HeldMessageIsUnpreparedBeforeTheOutputCloses) {
  rig.midi.holdMessages = true;
  Seek(3600.0f);
  rig.midi.Release();
  rig.journal.Clear();
  rig.window().PickListEntry(0);
  const std::vector<std::string> midi = MidiJournal();
  const auto unprepare = std::find(midi.begin(), midi.end(), "midi.UnprepareHeader");
  const auto close = std::find(midi.begin(), midi.end(), "midi.Close 4660");
  ASSERT_NE(unprepare, midi.end());
  ASSERT_NE(close, midi.end());
  EXPECT_LT(unprepare, close);
  EXPECT_EQ(rig.midi.heldHeaders(), 0u);
  EXPECT_EQ(rig.plugin.midi().pendingMessages(), 0u);
}

TEST_F(Timecode, ClosingWhileAMessagePlaysKeepsItsMemory) {
  rig.midi.holdMessages = true;
  Seek(3600.0f);
  rig.box.shown.clear();
  rig.window().PickListEntry(0);
  ASSERT_EQ(rig.box.shown.size(), 1u);
  EXPECT_EQ(rig.box.shown[0].text, "The buffer is still playing.");
  EXPECT_EQ(rig.plugin.midi().handle(), 0u);
  EXPECT_TRUE(rig.midi.HeldMessagesIntact());
  rig.midi.Release();  // the system writes its done flag into the header it holds
  EXPECT_TRUE(rig.midi.HeldMessagesIntact());
}

TEST_F(Timecode, HoldsAtMost64MessagesThenSendsNothingMore) {
  rig.midi.holdMessages = true;
  for (int i = 0; i < 64; ++i) Seek(static_cast<float>(i));
  EXPECT_EQ(rig.midi.sent.size(), 64u);
  EXPECT_EQ(rig.plugin.midi().pendingMessages(), 64u);
  Seek(100.0f);
  EXPECT_EQ(rig.midi.sent.size(), 64u);
  EXPECT_EQ(label3(), "Pos: 100");
  EXPECT_TRUE(rig.midi.HeldMessagesIntact());

  rig.midi.Release();
  Seek(90.0f);
  EXPECT_EQ(rig.midi.sent.size(), 65u);
  EXPECT_EQ(rig.plugin.midi().pendingMessages(), 0u);
  EXPECT_EQ(rig.midi.heldHeaders(), 0u);
}

TEST_F(Timecode, FailedUnprepareShowsTheSystemsText) {
  rig.midi.unprepareFails = kMidiErrInvalidHandle;
  Seek(90.0f);
  ASSERT_EQ(rig.box.shown.size(), 1u);
  EXPECT_EQ(rig.box.shown[0].text, "The specified device handle is invalid.");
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

}  // namespace
}  // namespace tamboril::test
