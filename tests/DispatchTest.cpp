// The dispatch as a function: byte-literal datagrams in, the outcome and the carried state
// out, with no socket, window or clock behind it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "osc/Dispatch.h"
#include "tests/fixture/Osc.h"

namespace tamboril::test {
namespace {

using tamboril::osc::DispatchState;
using tamboril::osc::DisplayNumber;
using tamboril::osc::Favoured;
using tamboril::osc::Outcome;
using namespace std::string_literals;
using namespace test::osc;

struct Dispatched {
  Outcome outcome;
  std::string display;
};

Dispatched DispatchOnce(const std::string& datagram, DispatchState& state) {
  Dispatched d;
  d.display = "old text";
  tamboril::osc::Dispatch(datagram, state, d.outcome, d.display);
  return d;
}

struct RuleCase {
  const char* name;
  float xFader;  // where the crossfader stood before
  std::string datagram;
  bool pong = false;
  bool deckBeat = false;
  bool seek = false;
  bool phaseBeat = false;
  std::string display;
  DisplayNumber number = DisplayNumber::None;
};
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, MatchEachDatagramToWhatItMeans) {
  const RuleCase& c = GetParam();
  DispatchState state;
  state.xFaderPos = c.xFader;
  state.lastPhase = 2;
  const auto [out, display] = DispatchOnce(c.datagram, state);
  EXPECT_EQ(out.pong, c.pong);
  EXPECT_EQ(out.deckBeat, c.deckBeat);
  EXPECT_EQ(out.seek, c.seek);
  EXPECT_EQ(out.phaseBeat, c.phaseBeat);
  EXPECT_EQ(display, c.display);
  EXPECT_EQ(out.number, c.number);
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, Rules,
    ::testing::Values(
        RuleCase{"Deck0BeatLeft", 0.2f, Deck0Beat(), false, true, false, false,
                 "/Traktor.Deck0.Beat.,f..", DisplayNumber::Float},
        RuleCase{"Deck0BeatRight", 0.8f, Deck0Beat(), false, false, false, false,
                 "/Traktor.Deck0.Beat.,f..", DisplayNumber::Float},
        RuleCase{"Deck1BeatRight", 0.8f, Deck1Beat(), false, true, false, false,
                 "/Traktor.Deck1.Beat.,f..", DisplayNumber::Float},
        RuleCase{"BothDecksAtTheCentre", 0.502f, Deck1Beat(), false, true, false, false,
                 "/Traktor.Deck1.Beat.,f..", DisplayNumber::Float},
        RuleCase{"NaNFaderFavoursNeither", std::numeric_limits<float>::quiet_NaN(), Deck0Beat(),
                 false, false, false, false, "/Traktor.Deck0.Beat.,f..", DisplayNumber::Float},
        RuleCase{"Deck0SeekLeft", 0.0f, Deck0Seek(90.0f), false, false, true, false,
                 "/Traktor.Deck0.Seek.,f..", DisplayNumber::Float},
        RuleCase{"Deck1SeekLeftIsIgnored", 0.0f, Deck1Seek(90.0f), false, false, false, false,
                 "/Traktor.Deck1.Seek.,f..", DisplayNumber::Float},
        RuleCase{"PhaseDown", 0.0f, Phase(1), false, false, false, true,
                 "/VirtualDJ/Phase....,i..", DisplayNumber::Integer},
        RuleCase{"PhaseUp", 0.0f, Phase(3), false, false, false, false,
                 "/VirtualDJ/Phase....,i..", DisplayNumber::Integer},
        RuleCase{"PhaseInABundle", 0.0f, Bundle(IntMessage("/VirtualDJ/Phase", 0)), false,
                 false, false, true, "/VirtualDJ/Phase....,i..", DisplayNumber::Integer},
        // Traktor's messages count only behind a bundle header: bare, they lose their
        // first 20 bytes like any other datagram.
        RuleCase{"BareTraktorBeat", 0.0f, FloatMessage("/Traktor.Deck0.Beat", 1.0f), false,
                 false, false, false, ",f..", DisplayNumber::None},
        RuleCase{"Ping", 0.0f, Padded("/__PING") + Padded(","), true, false, false, false,
                 "/__PING.", DisplayNumber::None},
        RuleCase{"PingInsideABundleIsNoPing", 0.0f, Bundle(Padded("/__PING") + Padded(",")),
                 false, false, false, false, "/__PING.", DisplayNumber::None},
        RuleCase{"Empty", 0.0f, "", false, false, false, false, "", DisplayNumber::None},
        RuleCase{"ThreeBytesShownWhole", 0.0f, "a\0b"s, false, false, false, false, "a.b",
                 DisplayNumber::None}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Dispatch, CrossfaderNamesTheFavouredSideAndIsKept) {
  struct Case {
    float value;
    Favoured favoured;
  };
  for (const Case c : {Case{0.25f, Favoured::Left}, Case{0.502f, Favoured::Centre},
                       Case{0.75f, Favoured::Right},
                       Case{std::numeric_limits<float>::quiet_NaN(), Favoured::Left}}) {
    DispatchState state;
    const Outcome out = DispatchOnce(XFader(c.value), state).outcome;
    EXPECT_TRUE(out.crossfader);
    EXPECT_EQ(out.favoured, c.favoured) << c.value;
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(state.xFaderPos));
    } else {
      EXPECT_EQ(state.xFaderPos, c.value);
    }
  }
}

// Which deck a beat message belongs to is told whatever the crossfader favours; only its
// beat depends on the favour.
TEST(Dispatch, BeatOfDeckIgnoresTheFavour) {
  struct Case {
    float xFader;
    std::string datagram;
    int8_t beatOfDeck;
    bool deckBeat;
  };
  const Case cases[] = {
      {0.0f, Deck0Beat(), 0, true},       {0.0f, Deck1Beat(), 1, false},
      {1.0f, Deck0Beat(), 0, false},      {1.0f, Deck1Beat(), 1, true},
      {0.502f, Deck1Beat(), 1, true},     {0.0f, Deck0Seek(3.0f), -1, false},
      {0.0f, XFader(0.2f), -1, false},    {0.0f, Phase(3), -1, false},
      {0.0f, FloatMessage("/Traktor.Deck0.Beat", 1.0f), -1, false},  // bare: its address is cut
  };
  for (const Case& c : cases) {
    DispatchState state;
    state.xFaderPos = c.xFader;
    const Outcome out = DispatchOnce(c.datagram, state).outcome;
    EXPECT_EQ(out.beatOfDeck, c.beatOfDeck) << c.xFader << " " << c.datagram;
    EXPECT_EQ(out.deckBeat, c.deckBeat) << c.xFader << " " << c.datagram;
  }
}

TEST(Dispatch, ArgumentIsTheLastFourBytesDecodedBothWays) {
  DispatchState state;
  const Outcome seek = DispatchOnce(Deck0Seek(83.5f), state).outcome;
  EXPECT_EQ(seek.value, 83.5f);
  const Outcome phase = DispatchOnce(Phase(0x12345), state).outcome;
  EXPECT_EQ(phase.integer, 0x2345);
  // A bundle of two: the first address, the last argument.
  const Outcome two = DispatchOnce(Bundle(FloatMessage("/Traktor.XFader", 0.75f),
                                          FloatMessage("/Traktor.XFader", 0.25f)),
                                   state)
                          .outcome;
  EXPECT_TRUE(two.crossfader);
  EXPECT_EQ(state.xFaderPos, 0.25f);
}

TEST(Dispatch, PhaseStateFollowsEveryDatagram) {
  DispatchState state;
  const std::vector<std::pair<std::string, std::pair<int16_t, int16_t>>> steps = {
      {Phase(3), {0, 3}},     // phaseAtPacket takes the old phase, lastPhase the new one
      {XFader(0.2f), {3, 3}},  // any datagram copies lastPhase
      {Phase(4), {3, 4}},
      {Phase(-70000), {4, static_cast<int16_t>(-70000 & 0xFFFF)}},
  };
  for (const auto& [datagram, expected] : steps) {
    (void)DispatchOnce(datagram, state);
    EXPECT_EQ(state.phaseAtPacket, expected.first);
    EXPECT_EQ(state.lastPhase, expected.second);
  }
}

TEST(Dispatch, OutcomeIsRewrittenWhole) {
  DispatchState state;
  Outcome out;
  std::string display;
  tamboril::osc::Dispatch(Padded("/__PING") + Padded(","), state, out, display);
  tamboril::osc::Dispatch(Phase(-1), state, out, display);
  EXPECT_FALSE(out.pong);
  EXPECT_TRUE(out.phaseBeat);
  tamboril::osc::Dispatch(Deck1Beat(), state, out, display);
  EXPECT_EQ(out.beatOfDeck, 1);
  tamboril::osc::Dispatch("x", state, out, display);
  EXPECT_FALSE(out.phaseBeat);
  EXPECT_EQ(out.beatOfDeck, -1);
  EXPECT_EQ(display, "x");
  EXPECT_EQ(out.number, DisplayNumber::None);
  EXPECT_EQ(out.value, 0.0f);
  EXPECT_EQ(out.integer, 0);
}

}  // namespace
}  // namespace tamboril::test
