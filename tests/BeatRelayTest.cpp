// TriggerBeat, the tempo gate (Timer1 on the virtual clock) and the maximum-BPM slider.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/fixture/Osc.h"
#include "tests/fixture/Rig.h"

namespace tamboril::test {
namespace {

using namespace osc;

class BeatRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.Start().ok());
    rig.OpenGate();
  }
  int beats() const { return rig.helper->beats(); }
  Rig rig;
};

using TempoGate = BeatRelayTest;
using BeatRelay = BeatRelayTest;
using Slider = BeatRelayTest;

struct GapCase {
  uint64_t gapMs;
  int relayed;
};
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.gapMs << " ms"; }

class GateGaps : public BeatRelayTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GateGaps, RelaysOneDeckBeatPerIntervalAtSlider300) {
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  rig.clock.Advance(GetParam().gapMs);
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_EQ(beats(), GetParam().relayed);
}

INSTANTIATE_TEST_SUITE_P(TempoGate, GateGaps,
                         ::testing::Values(GapCase{100, 1}, GapCase{199, 1}, GapCase{201, 2},
                                           GapCase{250, 2}));

TEST(TempoGateAtLoad, DropsDeckBeatsInTheFirst200Ms) {
  Rig rig;
  const uint64_t before = rig.clock.now();
  ASSERT_TRUE(rig.Start().ok());
  const uint64_t loaded = rig.clock.startedAt(TimerId::Timer1);
  EXPECT_EQ(loaded, before);  // the window loads at the start of the first Init
  EXPECT_FALSE(rig.window().gateOpen());
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  rig.clock.AdvanceTo(loaded + 199);
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_EQ(rig.helper->beats(), 0);
  rig.clock.AdvanceTo(loaded + 200);
  EXPECT_TRUE(rig.window().gateOpen());
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_EQ(rig.helper->beats(), 1);
}

TEST_F(TempoGate, OpensOnceThenStaysOpenUntilTheNextBeat) {
  EXPECT_TRUE(rig.window().gateOpen());
  EXPECT_FALSE(rig.clock.running(TimerId::Timer1));
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_FALSE(rig.window().gateOpen());
  EXPECT_TRUE(rig.clock.running(TimerId::Timer1));
  EXPECT_EQ(rig.clock.interval(TimerId::Timer1), 200u);
  const int ticks = rig.clock.ticks(TimerId::Timer1);
  rig.clock.Advance(1000);
  EXPECT_EQ(rig.clock.ticks(TimerId::Timer1), ticks + 1);
  EXPECT_TRUE(rig.window().gateOpen());
  }

TEST_F(TempoGate, NewIntervalAppliesFromTheNextClosing) {
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  const uint64_t closed = rig.clock.now();
  rig.clock.Advance(50);
  rig.window().ClickSlider(120);
  EXPECT_FALSE(rig.window().gateOpen());
  rig.clock.AdvanceTo(closed + 199);
  EXPECT_FALSE(rig.window().gateOpen());
  rig.clock.AdvanceTo(closed + 200);
  EXPECT_TRUE(rig.window().gateOpen());

  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  const uint64_t second = rig.clock.now();
  rig.clock.AdvanceTo(second + 499);
  EXPECT_FALSE(rig.window().gateOpen());
  rig.clock.AdvanceTo(second + 500);
  EXPECT_TRUE(rig.window().gateOpen());
}

TEST_F(BeatRelay, PhaseBeatPassesTheClosedGateWithoutRestartingIt) {
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  const uint64_t closed = rig.clock.now();
  ASSERT_TRUE(rig.Receive(Phase(3)));
  rig.clock.Advance(150);
  ASSERT_TRUE(rig.Receive(Phase(1)));
  EXPECT_EQ(beats(), 2);
  EXPECT_FALSE(rig.window().gateOpen());
  rig.clock.AdvanceTo(closed + 200);
  EXPECT_TRUE(rig.window().gateOpen());
}

TEST_F(BeatRelay, PhaseBeatClosesAnOpenGate) {
  ASSERT_TRUE(rig.Receive(Phase(-1)));
  EXPECT_EQ(beats(), 1);
  EXPECT_FALSE(rig.window().gateOpen());
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_EQ(beats(), 1);
}

struct KindCase {
  const char* name;
  BeatKind option;
  std::vector<std::string> calls;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class MessageKinds : public BeatRelayTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(MessageKinds, SendTheSelectedKindAfterUserInteraction) {
  rig.window().PickOption(GetParam().option);
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_EQ(rig.helper->calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    BeatRelay, MessageKinds,
    ::testing::Values(KindCase{"Tap", BeatKind::Tap, {"UserInteraction", "Send 9 1 0"}},
                      KindCase{"Sync", BeatKind::Sync, {"UserInteraction", "Send 9 2 0"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BeatRelay, SyncIsSelectedAtStart) {
  ASSERT_TRUE(rig.Receive(Phase(-1)));
  EXPECT_EQ(rig.helper->calls, (std::vector<std::string>{"UserInteraction", "Send 9 2 0"}));
}

TEST_F(BeatRelay, EachBeatFlipsLabel2) {
  EXPECT_TRUE(rig.controls().label2.visible);
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_FALSE(rig.controls().label2.visible);
  rig.OpenGate();
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_TRUE(rig.controls().label2.visible);
}

TEST_F(BeatRelay, StartUpLeavesGateAndIndicatorAlone) {
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  rig.window().ClickReInit();
  EXPECT_FALSE(rig.window().gateOpen());
  EXPECT_FALSE(rig.controls().label2.visible);
}

TEST(BeatRelayWithoutHelper, BeatStillFlipsLabel2AndClosesTheGate) {
  Rig rig;
  // The user's "ReInit" before the host's Init: bound, but no helper object.
  rig.window().ClickReInit();
  ASSERT_TRUE(rig.socket.bound);
  rig.OpenGate();
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_FALSE(rig.controls().label2.visible);
  EXPECT_FALSE(rig.window().gateOpen());
  EXPECT_TRUE(rig.helper->calls.empty());
}

struct SliderCase {
  int32_t value;
  int32_t shown;
  std::string label;
  uint32_t interval;
};
void PrintTo(const SliderCase& c, std::ostream* os) { *os << c.value; }

class SliderClicks : public BeatRelayTest, public ::testing::WithParamInterface<SliderCase> {};

TEST_P(SliderClicks, SetTheLabelAndTheGateInterval) {
  const SliderCase& c = GetParam();
  rig.window().ClickSlider(c.value);
  EXPECT_EQ(rig.controls().slider1.value, c.shown);
  EXPECT_EQ(rig.controls().label4.caption, c.label);
  EXPECT_EQ(rig.window().gateIntervalMs(), c.interval);
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_EQ(rig.clock.interval(TimerId::Timer1), c.interval);
}

INSTANTIATE_TEST_SUITE_P(Slider, SliderClicks,
                         ::testing::Values(SliderCase{64, 64, "max 64 BPM", 938},   // 937.5
                                           SliderCase{192, 192, "max 192 BPM", 312},  // 312.5
                                           SliderCase{300, 300, "max 300 BPM", 200},
                                           SliderCase{120, 120, "max 120 BPM", 500},
                                           SliderCase{299, 299, "max 299 BPM", 201},
                                           SliderCase{50, 50, "max 50 BPM", 1200},
                                           SliderCase{20, 50, "max 50 BPM", 1200},
                                           SliderCase{400, 300, "max 300 BPM", 200}));

TEST_F(Slider, ClickLeavesTheGateAsItIs) {
  rig.window().ClickSlider(120);
  EXPECT_TRUE(rig.window().gateOpen());
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  rig.window().ClickSlider(64);
  EXPECT_FALSE(rig.window().gateOpen());
}

TEST_F(Slider, DesignCaptionStaysUntilTheFirstClick) {
  EXPECT_EQ(rig.controls().label4.caption, "max: 300 BPM");
  EXPECT_EQ(rig.window().gateIntervalMs(), 200u);
}

}  // namespace
}  // namespace tamboril::test
