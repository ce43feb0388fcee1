// The arrival handler, fed with byte-literal datagrams through the socket double.
#include <gtest/gtest.h>

#include <ostream>

#include <limits>

#include "osc/FloatText.h"
#include "osc/OscWire.h"
#include "tests/fixture/Osc.h"
#include "tests/fixture/Rig.h"

namespace tamboril::test {
namespace {

using namespace std::string_literals;
using namespace osc;

class Arrival : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.Start().ok());
    rig.OpenGate();
  }
  const std::string& text1() { return rig.controls().text1; }
  const std::string& label2() { return rig.controls().label2.caption; }
  const std::string& label3() { return rig.controls().label3.caption; }
  int beats() const { return rig.helper->beats(); }

  Rig rig;
};

// The 24 bytes of the pong, written out rather than taken from the code.
const std::string kPongBytes =
    Bytes({0x2F, 0x5F, 0x5F, 0x50, 0x4F, 0x4E, 0x47, 0x00, 0x2C, 0x73, 0x00, 0x00,
           0x44, 0x4D, 0x58, 0x43, 0x6F, 0x6E, 0x74, 0x72, 0x6F, 0x6C, 0x00, 0x00});

TEST_F(Arrival, ShowsTheDisplayExamples) {
  struct Case {
    std::string datagram;
    std::string text;
  };
  const Case cases[] = {
      {XFader(0.75f), "/Traktor.XFader.,f..0.75"},
      {Phase(2), "/VirtualDJ/Phase....,i..2"},
      {"/__PING\0,\0\0\0"s, "/__PING."},
      {Phase(-5), "/VirtualDJ/Phase....,i..-5"},
      {Bundle(Phase(7)), "/VirtualDJ/Phase....,i..7"},
      {Deck0Seek(-1.5f), "/Traktor.Deck0.Seek.,f..-1.5"},
  };
  ASSERT_EQ(Phase(2).size(), 28u);
  for (const Case& c : cases) {
    ASSERT_TRUE(rig.Receive(c.datagram));
    EXPECT_EQ(text1(), c.text);
  }
}

TEST_F(Arrival, WritesTheFloatWithTheUsersSeparator) {
  rig.clock.decimalSeparator = ',';
  ASSERT_TRUE(rig.Receive(XFader(0.75f)));
  EXPECT_EQ(text1(), "/Traktor.XFader.,f..0,75");
}

TEST_F(Arrival, ShowsHighBytesUnchanged) {
  ASSERT_TRUE(rig.Receive(Bytes({'a', 0xE9, 0xFF, 0x00, 'x', 'y', 'z', 'w'})));
  EXPECT_EQ(text1(), Bytes({'a', 0xE9, 0xFF, '.'}));
}

// Lengths around the 20-byte header strip and the 4-byte argument.
TEST_F(Arrival, StripsTheHeaderOnlyFrom21Bytes) {
  const std::string header = Padded("#bundle") + Be32(0) + Be32(1) + Be32(4);
  ASSERT_EQ(header.size(), 20u);
  const std::string beat20 = "/Traktor.Deck0.Beat\0"s;
  struct Case {
    const char* name;
    std::string datagram;
    std::string text;
    int beats;
  };
  const Case cases[] = {
      // Not stripped: the address is seen, so deck 0 beats.
      {"20 bytes", beat20,
       "/Traktor.Deck0.B" + FloatText(tamboril::osc::DecodeOscFloat("eat\0"s), "."), 1},
      // A message shorter than 4 bytes is shown whole.
      {"21 bytes", beat20 + "\0"s, ".", 0},
      {"23 bytes", header + "a\0b"s, "a.b", 0},
      // Exactly 4 bytes left: nothing decoded, nothing shown, no rule.
      {"24 bytes", header + "/Tra", "", 0},
      {"0 bytes", "", "", 0},
      {"3 bytes", "ab\0"s, "ab.", 0},
      {"4 bytes", "/Tra", "", 0},
      {"5 bytes", "/Trak", "/", 0},
  };
  for (const Case& c : cases) {
    const int before = beats();
    rig.OpenGate();
    ASSERT_TRUE(rig.Receive(c.datagram)) << c.name;
    EXPECT_EQ(text1(), c.text) << c.name;
    EXPECT_EQ(beats() - before, c.beats) << c.name;
  }
}

TEST_F(Arrival, FourByteMessageLeavesTheCrossfaderAlone) {
  ASSERT_TRUE(rig.Receive(XFader(0.75f)));
  // A bare crossfader message loses its first 20 bytes and keeps only its argument.
  ASSERT_TRUE(rig.Receive(FloatMessage("/Traktor.XFader", 0.25f)));
  EXPECT_EQ(text1(), "");
  EXPECT_EQ(rig.window().xFaderPos(), 0.75f);
  EXPECT_EQ(label2(), "BeatR");
}

TEST_F(Arrival, BareTraktorDeckMessageMatchesNoRule) {
  ASSERT_TRUE(rig.Receive(FloatMessage("/Traktor.Deck0.Beat", 1.0f)));
  EXPECT_EQ(text1(), ",f..");
  EXPECT_EQ(beats(), 0);
}

TEST_F(Arrival, BundleOf44BytesIsReducedToItsCrossfaderMessage) {
  const std::string bundle = XFader(0.75f);
  ASSERT_EQ(bundle.size(), 44u);
  ASSERT_TRUE(rig.Receive(bundle));
  EXPECT_EQ(rig.window().xFaderPos(), 0.75f);
}

TEST_F(Arrival, BundleOfTwoSeesTheFirstAddressAndTheLastArgument) {
  ASSERT_TRUE(rig.Receive(Bundle(FloatMessage("/Traktor.XFader", 0.75f),
                                 FloatMessage("/Traktor.Deck1.Beat", 0.25f))));
  EXPECT_EQ(rig.window().xFaderPos(), 0.25f);
  EXPECT_EQ(label2(), "BeatL");
}

struct SideCase {
  const char* name;
  float xfader;
  const char* caption;
  bool deck0;
  bool deck1;
};
void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }

class CrossfaderSides : public Arrival, public ::testing::WithParamInterface<SideCase> {};

TEST_P(CrossfaderSides, NameTheSideAndChooseTheDecks) {
  const SideCase& c = GetParam();
  ASSERT_TRUE(rig.Receive(XFader(c.xfader)));
  EXPECT_EQ(label2(), c.caption);

  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_EQ(beats(), c.deck0 ? 1 : 0) << "deck 0 beat";
  rig.OpenGate();
  ASSERT_TRUE(rig.Receive(Deck1Beat()));
  EXPECT_EQ(beats(), (c.deck0 ? 1 : 0) + (c.deck1 ? 1 : 0)) << "deck 1 beat";

  ASSERT_TRUE(rig.Receive(Deck0Seek(10.0f)));
  EXPECT_EQ(label3(), c.deck0 ? "Pos: 10" : "") << "deck 0 seek";
  ASSERT_TRUE(rig.Receive(Deck1Seek(20.0f)));
  EXPECT_EQ(label3(), c.deck1 ? "Pos: 20" : (c.deck0 ? "Pos: 10" : "")) << "deck 1 seek";
}

INSTANTIATE_TEST_SUITE_P(
    Arrival, CrossfaderSides,
    ::testing::Values(SideCase{"Left0501", 0.501f, "BeatL", true, false},
                      SideCase{"Centre0502", 0.502f, "Beat", true, true},
                      SideCase{"Right0503", 0.503f, "BeatR", false, true},
                      SideCase{"RoundsToCentre05021", 0.5021f, "Beat", true, true},
                      SideCase{"FullLeft", 0.0f, "BeatL", true, false},
                      SideCase{"FullRight", 1.0f, "BeatR", false, true},
                      // No number favours no deck until the next crossfader message.
                      SideCase{"NaNFavoursNoDeck", std::numeric_limits<float>::quiet_NaN(), "BeatL",
                               false, false},
                      SideCase{"PlusInfinityIsRight", std::numeric_limits<float>::infinity(),
                               "BeatR", false, true},
                      SideCase{"MinusInfinityIsLeft", -std::numeric_limits<float>::infinity(),
                               "BeatL", true, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Arrival, OnlyDeckZeroActsBeforeTheFirstCrossfaderMessage) {
  ASSERT_TRUE(rig.Receive(Deck1Beat()));
  EXPECT_EQ(beats(), 0);
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  EXPECT_EQ(beats(), 1);
  EXPECT_EQ(label2(), "Beat");
}

TEST_F(Arrival, BeatArgumentIsNotExamined) {
  for (float argument : {1.0f, 0.0f, -7.0f}) {
    const int before = beats();
    rig.OpenGate();
    ASSERT_TRUE(rig.Receive(Deck0Beat(argument)));
    EXPECT_EQ(beats() - before, 1) << argument;
  }
}

TEST_F(Arrival, DeckBeatWhileGateClosedIsDroppedNotQueued) {
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  ASSERT_EQ(beats(), 1);
  ASSERT_TRUE(rig.Receive(Deck0Beat(0.0f)));
  EXPECT_EQ(beats(), 1);
  EXPECT_EQ(text1(), "/Traktor.Deck0.Beat.,f..0");
  rig.OpenGate();
  rig.clock.Advance(1000);
  EXPECT_EQ(beats(), 1);
}

TEST_F(Arrival, BeatOfEitherDeckWhileGateClosedIsDropped) {
  ASSERT_TRUE(rig.Receive(XFader(0.502f)));
  ASSERT_TRUE(rig.Receive(Phase(-1)));  // closes the gate
  ASSERT_EQ(beats(), 1);
  ASSERT_TRUE(rig.Receive(Deck0Beat()));
  ASSERT_TRUE(rig.Receive(Deck1Beat()));
  EXPECT_EQ(beats(), 1);
}

TEST_F(Arrival, DatagramArrivingWhileABoxIsUpIsHandledAfterIt) {
  rig.midi.openFails = 4;
  std::string textWhileShown;
  rig.box.whileShown = [&] {
    rig.socket.Queue(XFader(0.75f), kDjSoftware);
    rig.window().OnDataArrival();
    textWhileShown = text1();
  };
  rig.window().PickListEntry(kDevice0Entry);
  ASSERT_EQ(rig.box.shown.size(), 1u);
  EXPECT_NE(textWhileShown, "/Traktor.XFader.,f..0.75");
  EXPECT_EQ(text1(), "/Traktor.XFader.,f..0.75");
  EXPECT_EQ(rig.window().xFaderPos(), 0.75f);
}

TEST_F(Arrival, TheEventSaysWhetherItTookADatagram) {
  EXPECT_FALSE(rig.window().OnDataArrival()) << "none waiting";
  rig.socket.Queue(XFader(0.25f), kDjSoftware);
  EXPECT_TRUE(rig.window().OnDataArrival());
  EXPECT_EQ(rig.window().xFaderPos(), 0.25f);
  rig.midi.openFails = 4;
  bool tookWhileShown = true;
  rig.box.whileShown = [&] {
    rig.socket.Queue(XFader(0.75f), kDjSoftware);
    tookWhileShown = rig.window().OnDataArrival();
  };
  rig.window().PickListEntry(kDevice0Entry);
  EXPECT_FALSE(tookWhileShown) << "deferred until the box is closed";
  EXPECT_EQ(rig.window().xFaderPos(), 0.75f);
}

TEST_F(Arrival, AnswersPingsToTheirSender) {
  const Endpoint a{0x7F000001u, 40000};
  const Endpoint b{0x7F000002u, 50001};
  ASSERT_TRUE(rig.Receive("/__PING\0,\0\0\0"s, a));
  ASSERT_TRUE(rig.Receive("/__PING\0,\0\0\0"s, b));
  ASSERT_EQ(rig.socket.replies.size(), 2u);
  EXPECT_EQ(rig.socket.replies[0].bytes, kPongBytes);
  EXPECT_EQ(rig.socket.replies[0].peer, a);
  EXPECT_EQ(rig.socket.replies[1].bytes, kPongBytes);
  EXPECT_EQ(rig.socket.replies[1].peer, b);
  EXPECT_EQ(text1(), "/__PING.");
}

TEST_F(Arrival, AnswersEveryDatagramThatBeginsWithPing) {
  struct Case {
    const char* name;
    std::string datagram;
    bool answered;
    std::string text;
  };
  const Case cases[] = {
      {"ping", "/__PING\0,\0\0\0"s, true, "/__PING."},
      {"anything after", "/__PINGXYZ"s, true, "/__PIN"},
      {"longer than 20, stripped", "/__PING\0,s\0\0hello world!!\0\0\0"s, true, "rld!"},
      {"too short", "/__PIN"s, false, "/_"},
      {"other case", "/__ping\0,\0\0\0"s, false, "/__ping."},
      {"inside a bundle", Bundle(Padded("/__PING") + ",\0\0\0"s), false, "/__PING."},
  };
  for (const Case& c : cases) {
    rig.socket.replies.clear();
    ASSERT_TRUE(rig.Receive(c.datagram)) << c.name;
    EXPECT_EQ(rig.socket.replies.size(), c.answered ? 1u : 0u) << c.name;
    if (c.answered && !rig.socket.replies.empty()) {
      EXPECT_EQ(rig.socket.replies[0].bytes, kPongBytes) << c.name;
    }
    EXPECT_EQ(text1(), c.text) << c.name;
  }
}

struct PhaseCase {
  const char* name;
  std::vector<int32_t> phases;
  std::vector<int> beatAfterEach;
};
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class PhaseSequences : public Arrival, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(PhaseSequences, BeatWhenThePhaseGoesDown) {
  const PhaseCase& c = GetParam();
  ASSERT_EQ(c.phases.size(), c.beatAfterEach.size());
  for (size_t i = 0; i < c.phases.size(); ++i) {
    const int before = beats();
    ASSERT_TRUE(rig.Receive(Phase(c.phases[i])));
    EXPECT_EQ(beats() - before, c.beatAfterEach[i]) << "message " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arrival, PhaseSequences,
    ::testing::Values(PhaseCase{"WrapAtTheEnd", {0, 1, 2, 3, 0}, {0, 0, 0, 0, 1}},
                      PhaseCase{"RepeatRaisesNone", {2, 2}, {0, 0}},
                      PhaseCase{"FirstZeroRaisesNone", {0}, {0}},
                      PhaseCase{"FirstMinusOneRaisesOne", {-1}, {1}},
                      PhaseCase{"EveryFall", {3, 1, 1, 0}, {0, 1, 0, 1}},
                      PhaseCase{"SignedComparison", {32767, -32768}, {0, 1}},
                      PhaseCase{"Low16BitsOnly", {5, 65536}, {0, 1}},
                      PhaseCase{"FortyThousandIsNegative", {40000}, {1}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Arrival, PhaseInsideABundleCounts) {
  ASSERT_TRUE(rig.Receive(Bundle(Phase(3))));
  ASSERT_TRUE(rig.Receive(Bundle(Phase(1))));
  EXPECT_EQ(beats(), 1);
  EXPECT_EQ(rig.window().lastPhase(), 1);
}

TEST_F(Arrival, EveryDatagramFirstCopiesLastPhase) {
  ASSERT_TRUE(rig.Receive(Phase(3)));
  EXPECT_EQ(rig.window().phaseAtPacket(), 0);
  EXPECT_EQ(rig.window().lastPhase(), 3);
  ASSERT_TRUE(rig.Receive(XFader(0.2f)));
  EXPECT_EQ(rig.window().phaseAtPacket(), 3);
  EXPECT_EQ(rig.window().lastPhase(), 3);
  ASSERT_TRUE(rig.Receive(Phase(4)));
  EXPECT_EQ(rig.window().phaseAtPacket(), 3);
  EXPECT_EQ(rig.window().lastPhase(), 4);
}

TEST_F(Arrival, CrossfaderSurvivesTheStartUp) {
  ASSERT_TRUE(rig.Receive(XFader(0.75f)));
  rig.window().ClickReInit();
  EXPECT_EQ(rig.window().xFaderPos(), 0.75f);
  EXPECT_EQ(label2(), "BeatR");
}

}  // namespace
}  // namespace tamboril::test
