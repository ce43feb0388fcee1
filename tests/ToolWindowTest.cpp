// The window's start-up, the ReInit button, the watchdog and the unload.
#include "window/ToolWindow.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>

#include "tests/fixture/Osc.h"
#include "tests/fixture/Rig.h"

namespace tamboril::test {
namespace {

using namespace osc;

// Drives the plug-in's window through a rig that records socket, MIDI, sleep and file calls and
// lets a test move the clock by hand. Tests usually call rig.Start() first, then click ReInit,
// feed datagrams or advance time, and compare the controls and the recorded calls. A start-up run
// shows itself by its attempt to bind port 10002, so Binds() serves as the count of runs. The
// Watchdog and ReInit suites are aliases of this fixture.
class StartUp : public ::testing::Test {
 protected:
  // Counts attempts, not successes: a bind refused because the port is taken is in the call list
  // too, so tests compare differences against an earlier count.
  int Binds() const {
    int n = 0;
    for (const std::string& c : rig.socket.calls) n += c == "Bind 10002";
    return n;
  }
  Rig rig;
};

using Watchdog = StartUp;
using ReInit = StartUp;

TEST_F(StartUp, FirstStartShowsTheDesignStateAndTheAddressLine) {
  ASSERT_TRUE(rig.Start().ok());
  const Controls& c = rig.controls();
  EXPECT_EQ(c.slider1.value, 300);
  EXPECT_EQ(c.slider1.min, 50);
  EXPECT_EQ(c.slider1.max, 300);
  EXPECT_EQ(c.option1, BeatKind::Sync);
  EXPECT_EQ(c.label4.caption, "max: 300 BPM");
  EXPECT_EQ(c.label2.caption, "Beat");
  EXPECT_TRUE(c.label2.visible);
  EXPECT_EQ(c.label3.caption, "");
  EXPECT_EQ(c.combo1.selected, -1);
  EXPECT_EQ(c.text1, "IP: 1.2.3.4  Port: 10002");
  EXPECT_TRUE(rig.socket.bound);
  EXPECT_EQ(rig.socket.boundPort, 10002);
  EXPECT_EQ(rig.clock.interval(TimerId::Timer2), 5000u);
  EXPECT_TRUE(rig.clock.running(TimerId::Timer2));
}

TEST_F(StartUp, RunsItsStepsInOrder) {
  // The first line of the settings is the slider value, the second the selected list entry. Entry
  // 2 stands for device 0, so the first start already opens an output that the restart then has to
  // close.
  rig.settingsFile() = "300\r\n2\r\n";
  ASSERT_TRUE(rig.Start().ok());
  // Drops the calls of the first start, so that only the restart started by the click is compared.
  rig.journal.Clear();
  rig.window().ClickReInit();
  const std::vector<std::string> expected = {
      "socket.Close",
      "midi.Close 4660",
      "sleep 30",
      "socket.LocalIP",
      "socket.Bind 10002",
      "midi.OutputName -1",
      "midi.OutputCount",
      "midi.OutputName 0",
      "midi.OutputName 1",
  };
  // Must stop the test on a short journal, because begin() + expected.size() below would otherwise
  // run past the end.
  ASSERT_GE(rig.journal.entries.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(rig.journal.entries.begin(),
                                     rig.journal.entries.begin() + expected.size()),
            expected);
  // Then the settings, whose restored position reopens device 0.
  const std::vector<std::string> rest(rig.journal.entries.begin() + expected.size(),
                                      rig.journal.entries.end());
  auto read = std::find(rest.begin(), rest.end(), "files.Read " + rig.SettingsPath());
  auto open = std::find(rest.begin(), rest.end(), "midi.Open 0");
  // Both finds must succeed before the positions are compared: a missing open would yield end(),
  // which lies after any read and would let the order check pass.
  ASSERT_NE(read, rest.end());
  ASSERT_NE(open, rest.end());
  EXPECT_LT(read, open);
}

TEST_F(StartUp, WritesTheAddressLineBeforeBinding) {
  std::string atBind;
  // The hook copies the text at the moment of the bind; checking it after Start() could not tell
  // which of the two came first.
  rig.socket.onBind = [&] { atBind = rig.controls().text1; };
  rig.socket.localIp = "192.168.0.17";
  ASSERT_TRUE(rig.Start().ok());
  EXPECT_EQ(atBind, "IP: 192.168.0.17  Port: 10002");
}

TEST_F(StartUp, WaitsThirtyMilliseconds) {
  ASSERT_TRUE(rig.Start().ok());
  // Compares the whole list of sleeps, so a second wait or a different length fails as well.
  EXPECT_EQ(rig.clock.sleeps, (std::vector<uint32_t>{30}));
}

TEST_F(StartUp, ResetsBothPhaseFields) {
  ASSERT_TRUE(rig.Start().ok());
  // Both packets carry a phase other than 0, so the zeros checked after the click are not values
  // that they brought.
  ASSERT_TRUE(rig.Receive(Phase(5)));
  ASSERT_TRUE(rig.Receive(Phase(6)));
  rig.window().ClickReInit();
  EXPECT_EQ(rig.window().lastPhase(), 0);
  EXPECT_EQ(rig.window().phaseAtPacket(), 0);
}

// The bind is the last recorded call, so a failure there ends the start-up: the output list stays
// empty and no message box appears. The plug-in still keeps the host's helper.
TEST_F(StartUp, TakenPortFailsTheHostsInitAtTheBind) {
  rig.socket.portTaken = true;
  rig.journal.Clear();
  const Status s = rig.Start();
  EXPECT_FALSE(s.ok());
  ASSERT_FALSE(rig.journal.entries.empty());
  EXPECT_EQ(rig.journal.entries.back(), "socket.Bind 10002");
  EXPECT_TRUE(rig.controls().combo1.items.empty());
  EXPECT_TRUE(rig.box.shown.empty());
  EXPECT_EQ(rig.plugin.pluginHelper(), rig.helper);
}

TEST_F(ReInit, ReplacesTheDisplayRebindsAndRestoresTheSavedChoice) {
  rig.settingsFile() = "120\r\n3\r\n";
  ASSERT_TRUE(rig.Start().ok());
  ASSERT_TRUE(rig.Receive(XFader(0.75f)));
  // Makes sure that the datagram really replaced the address line; otherwise finding that line
  // after the click would prove nothing.
  ASSERT_NE(rig.controls().text1, "IP: 1.2.3.4  Port: 10002");
  const int binds = Binds();
  rig.window().ClickReInit();
  EXPECT_EQ(rig.controls().text1, "IP: 1.2.3.4  Port: 10002");
  EXPECT_EQ(Binds(), binds + 1);
  EXPECT_TRUE(rig.socket.bound);
  EXPECT_EQ(rig.controls().slider1.value, 120);
  EXPECT_EQ(rig.controls().combo1.selected, 3);
  // Saved entry 3 stands for device 1, opened once by the first start and once more by the click.
  EXPECT_EQ(rig.midi.opened, (std::vector<uint32_t>{1, 1}));
}

TEST_F(ReInit, FailingRestartShowsNothingAndTheNextTickRetries) {
  ASSERT_TRUE(rig.Start().ok());
  rig.socket.portTaken = true;
  rig.window().ClickReInit();
  EXPECT_FALSE(rig.socket.bound);
  EXPECT_TRUE(rig.box.shown.empty());
  EXPECT_TRUE(rig.clock.running(TimerId::Timer2));

  rig.socket.portTaken = false;
  // The failed click leaves Timer2 running, so the tick at 5000 ms runs the start-up again, now
  // with the port free.
  rig.clock.AdvanceTo(5000);
  EXPECT_TRUE(rig.socket.bound);
  EXPECT_EQ(rig.controls().text1, "IP: 1.2.3.4  Port: 10002");
}

TEST_F(ReInit, UnreadableSettingsShowNothingAndTheNextTickRestores) {
  ASSERT_TRUE(rig.Start().ok());
  // Written after the first start, so the slider still shows 300. The failed read leaves it there,
  // and 120 can only come from the later tick.
  rig.settingsFile() = "120\r\n2\r\n";
  rig.memory.failRead = true;
  rig.window().ClickReInit();
  EXPECT_TRUE(rig.box.shown.empty());
  EXPECT_EQ(rig.controls().slider1.value, 300);
  rig.memory.failRead = false;
  rig.clock.AdvanceTo(5000);
  EXPECT_EQ(rig.controls().slider1.value, 120);
  EXPECT_EQ(rig.controls().combo1.selected, 2);
}

TEST_F(Watchdog, RestartsEveryFiveSecondsWithoutTraffic) {
  ASSERT_TRUE(rig.Start().ok());
  const int binds = Binds();
  // One millisecond short of the interval, to pin the first restart to 5000 ms exactly.
  rig.clock.AdvanceTo(4999);
  EXPECT_EQ(Binds(), binds);
  rig.clock.AdvanceTo(5000);
  EXPECT_EQ(Binds(), binds + 1);
  rig.clock.AdvanceTo(10000);
  EXPECT_EQ(Binds(), binds + 2);
}

struct TrafficCase {
  const char* name;
  std::vector<std::string> beforeEachTick;  // datagrams sent in each stretch
  std::vector<bool> restarts;               // at each of the three ticks that follow
};
// gtest finds this overload by argument-dependent lookup and prints the case's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const TrafficCase& c, std::ostream* os) { *os << c.name; }

// StartUp already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WatchdogTraffic : public StartUp, public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(WatchdogTraffic, RestartsUnlessTheLastDatagramChangedThePhase) {
  ASSERT_TRUE(rig.Start().ok());
  rig.clock.AdvanceTo(5000);  // a first run, so that the first stretch starts after a start-up
  int binds = Binds();
  for (size_t i = 0; i < GetParam().restarts.size(); ++i) {
    for (const std::string& d : GetParam().beforeEachTick) ASSERT_TRUE(rig.Receive(d));
    // The tick at 5000 is already used, so i = 0, 1, 2 advance to 10000, 15000 and 20000. The
    // datagrams of a stretch all arrive right after the tick before it.
    rig.clock.AdvanceTo((i + 2) * 5000);
    EXPECT_EQ(Binds() - binds, GetParam().restarts[i] ? 1 : 0) << "tick " << i;
    // Takes a new baseline, so that each tick is judged alone and the difference is 0 or 1.
    binds = Binds();
  }
}

// A restart sets the phase back to 0, which is why a first phase of 0 counts as no change. With
// phase 3 in each stretch, 0 to 3 holds off the first tick, 3 to 3 lets the second restart, and 0
// to 3 holds off the third. The ping needs its explicit length of 12, since the text holds NUL
// bytes. gtest builds test names from the case names, so these must be unique and without spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Watchdog, WatchdogTraffic,
    ::testing::Values(
        TrafficCase{"TraktorAlone", {XFader(0.4f), Deck0Beat(), Deck0Seek(3.0f)}, {true, true, true}},
        TrafficCase{"Pings", {std::string("/__PING\0,\0\0\0", 12)}, {true, true, true}},
        TrafficCase{"ChangingPhases", {Phase(1), Phase(2), Phase(3)}, {false, false, false}},
        TrafficCase{"RepeatedPhase", {Phase(2), Phase(2)}, {true, true, true}},
        TrafficCase{"FirstPhaseZero", {Phase(0)}, {true, true, true}},
        // 3 after a start-up changes the phase; 3 after 3 does not.
        TrafficCase{"SamePhaseEachStretch", {Phase(3)}, {false, true, false}},
        TrafficCase{"TraktorAfterPhases", {Phase(1), Phase(2), XFader(0.4f)}, {true, true, true}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Watchdog, ChangingPhasesKeepTheStartUpFromRunning) {
  ASSERT_TRUE(rig.Start().ok());
  const int binds = Binds();
  for (int i = 0; i < 40; ++i) {
    // Yields 1, 2, 3, 4, 1 and so on, so neighbouring phases differ. Forty steps of 500 ms make
    // 20000 ms, long enough for four ticks.
    ASSERT_TRUE(rig.Receive(Phase(i % 4 + 1)));
    rig.clock.Advance(500);
  }
  EXPECT_EQ(Binds(), binds);
}

TEST_F(Watchdog, FailingRestartShowsNothingAndTheNextTickRetries) {
  ASSERT_TRUE(rig.Start().ok());
  rig.socket.portTaken = true;
  const int binds = Binds();
  rig.clock.AdvanceTo(5000);
  EXPECT_FALSE(rig.socket.bound);
  rig.clock.AdvanceTo(10000);
  // Two failed attempts, at 5000 and 10000: a failure neither stops the timer nor delays the next
  // try.
  EXPECT_EQ(Binds(), binds + 2);
  EXPECT_TRUE(rig.box.shown.empty());
  EXPECT_TRUE(rig.clock.running(TimerId::Timer2));
  rig.socket.portTaken = false;
  rig.clock.AdvanceTo(15000);
  EXPECT_TRUE(rig.socket.bound);
}

TEST_F(Watchdog, DoesNothingBeforeTheHostsInit) {
  // Loads the window without the host's init; the four intervals that follow must touch neither
  // the socket nor a MIDI output.
  rig.window().EnsureLoaded();
  rig.clock.AdvanceTo(20000);
  EXPECT_TRUE(rig.socket.calls.empty());
  EXPECT_TRUE(rig.midi.opened.empty());
}

// Unlike a window that never had an init, one whose init failed at the bind is started by the
// watchdog once the port is free.
TEST_F(Watchdog, FailedHostInitIsRetriedAtTheNextTick) {
  rig.socket.portTaken = true;
  ASSERT_FALSE(rig.Start().ok());
  rig.socket.portTaken = false;
  rig.clock.AdvanceTo(5000);
  EXPECT_TRUE(rig.socket.bound);
}

TEST_F(Watchdog, AfterTermNothingOpensAgain) {
  // Restores device 0, so that an output is open before Term() and the zero handle afterwards
  // shows that it was closed.
  rig.settingsFile() = "300\r\n2\r\n";
  ASSERT_TRUE(rig.Start().ok());
  ASSERT_TRUE(rig.plugin.Term().ok());
  rig.clock.Advance(20000);
  EXPECT_FALSE(rig.socket.bound);
  EXPECT_EQ(rig.plugin.midi().handle(), 0u);
  EXPECT_TRUE(rig.midi.openHandles.empty());
}

TEST_F(StartUp, UnloadSavesAndStopsTheTimers) {
  ASSERT_TRUE(rig.Start().ok());
  rig.window().Unload();
  // With no entry chosen, the selection is saved as -1, after the slider's 300.
  EXPECT_EQ(rig.settingsFile(), "300\r\n-1\r\n");
  EXPECT_FALSE(rig.clock.running(TimerId::Timer1));
  EXPECT_FALSE(rig.clock.running(TimerId::Timer2));
  const int binds = Binds();
  rig.clock.Advance(20000);
  EXPECT_EQ(Binds(), binds);
}

TEST_F(StartUp, UnloadLeavesTheSocketAndTheOutputOpen) {
  ASSERT_TRUE(rig.Start().ok());
  // Opens an output first, so that there is a handle, 4660, for Unload() to leave alone. Term() is
  // what closes the socket and the output.
  rig.window().PickListEntry(kDevice0Entry);
  rig.window().Unload();
  EXPECT_TRUE(rig.socket.bound);
  EXPECT_EQ(rig.plugin.midi().handle(), 4660u);
}

TEST_F(StartUp, ViewModeIsKeptAndShowsNothing) {
  ASSERT_TRUE(rig.Start().ok());
  // Copied before the call, so that the comparison shows the view mode leaving the display as it
  // was.
  const std::string text = rig.controls().text1;
  rig.window().SetViewMode(7);
  EXPECT_EQ(rig.window().currentViewMode(), 7);
  EXPECT_EQ(rig.controls().text1, text);
  EXPECT_FALSE(rig.window().AskToSaveProjectData());
}

}  // namespace
}  // namespace tamboril::test
