// The tempo gate and the beat relay as units, on the virtual clock, with no window.
#include <gtest/gtest.h>

#include <memory>

#include "beat/BeatRelay.h"
#include "beat/TempoGate.h"
#include "tests/doubles/RecordingHelper.h"
#include "tests/doubles/VirtualClock.h"

namespace tamboril::test {
namespace {

TEST(GateInterval, Is60000OverTheMaximumRoundedHalfToEven) {
  struct Case {
    int32_t bpm;
    uint32_t ms;
  };
  for (const Case c : {Case{300, 200}, Case{120, 500}, Case{50, 1200}, Case{70, 857},
                       Case{110, 545}, Case{192, 312} /* 312.5 */, Case{64, 938} /* 937.5 */}) {
    EXPECT_EQ(GateIntervalMs(c.bpm), c.ms) << c.bpm;
  }
}

class GateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.sink = [this](TimerId id) {
      if (id == TimerId::Timer1) gate.OnTick();
    };
    gate.Load();
  }
  void TearDown() override { clock.sink = nullptr; }
  VirtualClock clock;
  TempoGate gate{clock, TimerId::Timer1};
};

using TempoGateRun = GateFixture;

TEST_F(TempoGateRun, LoadsClosedAndOpensAfterTheDesignInterval) {
  EXPECT_FALSE(gate.open());
  clock.Advance(199);
  EXPECT_FALSE(gate.open());
  clock.Advance(1);
  EXPECT_TRUE(gate.open());
  EXPECT_FALSE(clock.running(TimerId::Timer1)) << "an open gate runs no timer";
}

TEST_F(TempoGateRun, ClosingAClosedGateKeepsItsRunningInterval) {
  clock.Advance(150);
  gate.Close();
  clock.Advance(50);
  EXPECT_TRUE(gate.open()) << "the first closing still ends at 200 ms";
}

TEST_F(TempoGateRun, NewMaximumAppliesFromTheNextClosing) {
  clock.Advance(200);
  gate.Close();
  gate.SetMaxBpm(120);
  clock.Advance(200);
  EXPECT_TRUE(gate.open());
  gate.Close();
  clock.Advance(499);
  EXPECT_FALSE(gate.open());
  clock.Advance(1);
  EXPECT_TRUE(gate.open());
}

TEST_F(TempoGateRun, UnloadStopsTheTimerAndLeavesTheGateClosed) {
  gate.Unload();
  clock.Advance(1000);
  EXPECT_FALSE(gate.open());
  EXPECT_FALSE(clock.running(TimerId::Timer1));
}

struct RelayFixture : GateFixture {
  std::shared_ptr<HelperObject> helper;
  std::shared_ptr<RecordingHelper> recorder = std::make_shared<RecordingHelper>();
  BeatRelay relay{helper, gate};
};

using BeatRelayUnit = RelayFixture;

TEST_F(BeatRelayUnit, SendsTheChosenKindFlipsTheIndicatorAndClosesTheGate) {
  helper = recorder;
  clock.Advance(200);
  ASSERT_TRUE(gate.open());
  relay.TriggerBeat(BeatKind::Tap);
  relay.TriggerBeat(BeatKind::Sync);
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"UserInteraction", "Send 9 1 0",
                                                       "UserInteraction", "Send 9 2 0"}));
  EXPECT_TRUE(relay.indicatorShown()) << "two flips";
  EXPECT_FALSE(gate.open());
}

TEST_F(BeatRelayUnit, BeatWithoutAHelperStillFlipsAndCloses) {
  clock.Advance(200);
  relay.TriggerBeat(BeatKind::Sync);
  EXPECT_FALSE(relay.indicatorShown());
  EXPECT_FALSE(gate.open());
  helper = recorder;  // set later, as the host's Init does, and read at the next beat
  relay.TriggerBeat(BeatKind::Sync);
  EXPECT_EQ(recorder->beats(), 1);
}

}  // namespace
}  // namespace tamboril::test
