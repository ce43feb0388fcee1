// When the window repaints: at most once per display frame, a change after a quiet frame at
// once, a label's visibility at once, on the virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "pace/RepaintPace.h"
#include "tests/doubles/VirtualClock.h"

namespace tamboril::test {
namespace {

using pace::RepaintPace;

const char* Name(Control c) {
  switch (c) {
    case Control::Label1: return "Label1";
    case Control::Label2: return "Label2";
    case Control::Label3: return "Label3";
    case Control::Label4: return "Label4";
    case Control::Command1: return "Command1";
    case Control::Combo1: return "Combo1";
    case Control::Slider1: return "Slider1";
    case Control::Option1: return "Option1";
    case Control::Text1: return "Text1";
  }
  return "?";
}

// Records what the pace asks of the screen, one line each; its frame timer fires when the
// test advances the clock past it.
class RecordingScreen final : public pace::Screen {
 public:
  bool ShowVisibility(Control label) override {
    Note(std::string("show ") + Name(label));
    return flips.erase(label) != 0;  // shown as asked from now on
  }
  void Write(Control control) override {
    Note(std::string("write ") + Name(control));
    if (onWrite) onWrite();
  }
  void Draw(Control label) override { Note(std::string("draw ") + Name(label)); }
  bool StartFrameTimer(uint32_t ms) override {
    Note("timer " + std::to_string(ms));
    if (refuseTimer) return false;
    timerDue = clock->now() + ms;
    return true;
  }
  void StopFrameTimer() override {
    Note("stop");
    timerDue.reset();
  }
  void Note(std::string line) { log += (log.empty() ? "" : ", ") + line; }

  VirtualClock* clock = nullptr;
  std::set<Control> flips;  // labels whose visibility differs from what shows
  bool refuseTimer = false;
  std::function<void()> onWrite;
  std::optional<uint64_t> timerDue;
  std::string log;
};

class Repaint : public ::testing::Test {
 protected:
  Repaint() {
    screen.clock = &clock;
    clock.AdvanceTo(1000);
    pace.WriteAll();  // the window was just created
    screen.log.clear();
  }
  // An event at `ms` after the window's creation that changed `control`.
  void EventAt(uint64_t ms, Control control) {
    Until(ms);
    pace.Changed(control);
    pace.AfterEvent();
  }
  // Moves the clock, firing the frame's timer on its way.
  void Until(uint64_t ms) {
    const uint64_t to = 1000 + ms;
    if (screen.timerDue && *screen.timerDue <= to) {
      clock.AdvanceTo(*screen.timerDue);
      pace.Flush();
    }
    clock.AdvanceTo(to);
  }
  std::string Log() { return std::exchange(screen.log, std::string()); }

  VirtualClock clock;
  RecordingScreen screen;
  RepaintPace pace{clock, screen};
};

struct SinceCase {
  const char* name;
  uint64_t sinceUs;  // from the last write to the change
  const char* log;
};
std::ostream& operator<<(std::ostream& os, const SinceCase& c) { return os << c.name; }

class SinceLastWrite : public Repaint, public ::testing::WithParamInterface<SinceCase> {};

TEST_P(SinceLastWrite, WritesAtOnceOnlyAFrameAfterTheLast) {
  const SinceCase& c = GetParam();
  clock.microsOffset = c.sinceUs;
  pace.Changed(Control::Text1);
  pace.AfterEvent();
  EXPECT_EQ(Log(), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    RepaintPace, SinceLastWrite,
    ::testing::Values(
        SinceCase{"AtTheWrite", 0, "timer 17"},
        SinceCase{"WithinTheFrameWaitsForItsEndRoundedUp", 5'000, "timer 12"},
        SinceCase{"AMicrosecondBeforeTheFrameEnds", RepaintPace::kFrameUs - 1, "timer 1"},
        SinceCase{"AFrameLater", RepaintPace::kFrameUs, "write Text1"},
        SinceCase{"AfterAQuietMoment", 250'000, "write Text1"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Repaint, ABurstCostsOneWritePerFrame) {
  for (uint64_t ms = 1; ms <= 16; ++ms) EventAt(ms, Control::Text1);
  EXPECT_EQ(Log(), "timer 16") << "one timer for the frame, no write within it";
  Until(17);
  EXPECT_EQ(Log(), "stop, write Text1");
  EventAt(20, Control::Label2);
  EventAt(21, Control::Text1);
  EXPECT_EQ(Log(), "show Label2, timer 14, show Label2");
  Until(40);
  EXPECT_EQ(Log(), "stop, write Label2, write Text1");
  EventAt(80, Control::Text1);
  EXPECT_EQ(Log(), "write Text1") << "a change after a quiet frame shows at once";
}

TEST_F(Repaint, ALabelsVisibilityIsWrittenAtOnceAndDrawnWithTheFrame) {
  screen.flips = {Control::Label2};
  EventAt(5, Control::Label2);
  EXPECT_EQ(Log(), "show Label2, timer 12");
  EventAt(6, Control::Label1);  // its text changed, not its visibility
  EXPECT_EQ(Log(), "show Label1, show Label2");
  Until(17);
  EXPECT_EQ(Log(), "stop, write Label1, write Label2, draw Label2");
  EventAt(40, Control::Label2);
  EXPECT_EQ(Log(), "show Label2, write Label2") << "drawn once, not again";
}

TEST_F(Repaint, NothingChangedDoesNothing) {
  Until(5);
  pace.AfterEvent();
  pace.BeforeRead();
  EXPECT_EQ(Log(), "");
}

TEST_F(Repaint, AReaderSeesTheLatestWithinTheFrame) {
  EventAt(5, Control::Text1);
  Log();
  pace.BeforeRead();
  EXPECT_EQ(Log(), "stop, write Text1");
  EXPECT_FALSE(screen.timerDue);
  EventAt(8, Control::Text1);
  EXPECT_EQ(Log(), "timer 14") << "the frame is counted from the reader's write";
}

// A write can make the control report a change and read it back; the write under way must
// not start another inside itself.
TEST_F(Repaint, AWriteThatReadsItsControlsDoesNotWriteWithinItself) {
  EventAt(5, Control::Text1);
  Log();
  bool first = true;
  screen.onWrite = [&] {
    if (!std::exchange(first, false)) return;
    pace.Changed(Control::Text1);
    pace.BeforeRead();
  };
  pace.Changed(Control::Label3);
  pace.BeforeRead();
  EXPECT_EQ(Log(), "stop, write Label3, write Text1");
  EXPECT_TRUE(pace.waiting()) << "the change made while writing waits for the next write";
}

TEST_F(Repaint, ARefusedTimerWritesAtOnce) {
  screen.refuseTimer = true;
  EventAt(5, Control::Text1);
  EXPECT_EQ(Log(), "timer 12, write Text1");
  EventAt(6, Control::Text1);
  EXPECT_EQ(Log(), "timer 16, write Text1") << "asks again, since none runs";
}

TEST_F(Repaint, AGoneWindowLeavesNothingWaiting) {
  EventAt(5, Control::Text1);
  pace.Forget();  // the window and its timer are gone
  Log();
  clock.Advance(30);
  pace.WriteAll();  // a new window
  EXPECT_EQ(Log(), "write Label1, write Label2, write Label3, write Label4, write Command1, "
                   "write Combo1, write Slider1, write Option1, write Text1");
  clock.Advance(30);
  pace.Changed(Control::Text1);
  pace.AfterEvent();
  EXPECT_EQ(Log(), "write Text1") << "no wait for the old window's timer";
}

TEST(RepaintPace, TheFirstChangeIsWrittenAtOnce) {
  VirtualClock clock;
  RecordingScreen screen;
  screen.clock = &clock;
  RepaintPace pace(clock, screen);
  pace.Changed(Control::Text1);
  pace.AfterEvent();
  EXPECT_EQ(screen.log, "write Text1");
}

}  // namespace
}  // namespace tamboril::test
