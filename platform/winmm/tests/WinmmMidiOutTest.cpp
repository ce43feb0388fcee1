// The MIDI output over winmm: names and opens as the system gives them, the error text's
// buffer, and the life of a long message's header from the prepare until the system has
// finished with it.
#include "platform/winmm/WinmmMidiOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/winmm/tests/FakeWinmm.h"

namespace tamboril::winmm::test {
namespace {

// Builds a ten-byte MIDI time code full-frame message whose frames byte stays zero. Different
// times give the same length but different bytes, so a test can tell its messages apart.
std::vector<uint8_t> Mtc(uint8_t hours, uint8_t minutes, uint8_t seconds) {
  return {0xF0, 0x7F, 0x01, 0x01, 0x01, hours, minutes, seconds, 0x00, 0xF7};
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The member out is declared last and so destroyed first, while the fake, the wait list and the
// clock that its callbacks use still exist. Waits are logged in the fake's own call list, which
// gives one order of waits and system calls to compare.
class WinmmMidiOutTest : public ::testing::Test {
 protected:
  WinmmMidiOutTest() { winmm.devices = {{"Loop A"}, {"Loop B"}}; }

  MidiOutHandle OpenDevice(uint32_t device = 0) {
    const MidiOpened opened = out.Open(device);
    EXPECT_EQ(opened.result, kMidiOk);
    return opened.handle;
  }
  MidiResult Send(MidiOutHandle handle, const std::vector<uint8_t>& bytes = Mtc(0, 1, 30)) {
    return out.SendLongMessage(handle, bytes);
  }
  // The calls from `from` on, in order, with the waits among them.
  std::vector<std::string> CallsFrom(size_t from) const {
    return std::vector<std::string>(winmm.calls.begin() + static_cast<ptrdiff_t>(from),
                                    winmm.calls.end());
  }

  FakeWinmm winmm;
  std::vector<uint32_t> waits;
  // The virtual clock, in microseconds, and how long the system makes each wait last.
  uint64_t nowUs = 5'000'000;
  std::vector<uint64_t> stepUs;  // in turn, the last one repeated; empty: what was asked
  WinmmMidiOut out{winmm,
                   [this](uint32_t ms) {
                     // Before the push, waits.size() is the index of this wait, capped at the last
                     // step. With steps {1000, 1000, 16000, 1000} the third wait takes index 2 and
                     // lasts 16000 us.
                     const size_t i = std::min(waits.size(), stepUs.empty() ? 0 : stepUs.size() - 1);
                     waits.push_back(ms);
                     winmm.calls.push_back("wait " + std::to_string(ms));
                     const uint64_t us = stepUs.empty() ? uint64_t{ms} * 1000 : stepUs[i];
                     nowUs += us;
                     // The fake plays whole milliseconds only: a step of 15625 us moves the clock
                     // by all of it but plays 15 ms.
                     winmm.Elapse(static_cast<uint32_t>(us / 1000));
                   },
                   [this] { return nowUs; }};
};

using WinmmMidiOutNames = WinmmMidiOutTest;
using WinmmMidiOutSend = WinmmMidiOutTest;
using WinmmMidiOutHeld = WinmmMidiOutTest;

// Device 2 is listed but unreadable and device 3 is past the end of the list. Each gives its own
// error, and both are still put to the system.
TEST_F(WinmmMidiOutNames, AreReadFromTheRecordUpTo31Characters) {
  winmm.mapper = FakeDevice{"Microsoft MIDI Mapper"};
  winmm.devices = {{"Loop A"}, {std::string(32, 'x')}, {"Hidden", false}};
  EXPECT_EQ(out.OutputCount(), 3u);
  const MidiOutputName mapper = out.OutputName(kMidiMapper);
  EXPECT_EQ(mapper.result, kMidiOk);
  EXPECT_EQ(mapper.name, "Microsoft MIDI Mapper");
  EXPECT_EQ(out.OutputName(0).name, "Loop A");
  EXPECT_EQ(out.OutputName(1).name, std::string(31, 'x'));
  EXPECT_EQ(out.OutputName(2).result, kMidiErrNoDriver);
  EXPECT_EQ(out.OutputName(3).result, kMidiErrBadDeviceId);
  EXPECT_EQ(winmm.calls, (std::vector<std::string>{"GetNumDevs", "GetDevCaps -1", "GetDevCaps 0",
                                                   "GetDevCaps 1", "GetDevCaps 2", "GetDevCaps 3"}));
  for (uint32_t size : winmm.capsSizes) EXPECT_EQ(size, 52u);
}

TEST_F(WinmmMidiOutNames, OpenPassesTheDeviceAndGivesTheHandleOnlyOnSuccess) {
  winmm.mapper = FakeDevice{"Mapper"};
  const MidiOpened mapper = out.Open(kMidiMapper);
  EXPECT_EQ(mapper.result, kMidiOk);
  EXPECT_EQ(mapper.handle, 4660u);
  // From here on opens fail, so the second one must report handle 0 and not the next number, 4661.
  winmm.openFails = kMidiErrAllocated;
  const MidiOpened refused = out.Open(1);
  EXPECT_EQ(refused.result, kMidiErrAllocated);
  EXPECT_EQ(refused.handle, 0u);
  EXPECT_EQ(winmm.calls, (std::vector<std::string>{"Open -1", "Open 1"}));
}

TEST_F(WinmmMidiOutNames, ErrorTextIsTheBufferOf128SpacesUpToItsNul) {
  EXPECT_EQ(out.ErrorText(kMidiErrStillPlaying), "The buffer is still playing.");
  EXPECT_EQ(out.ErrorText(999), std::string(128, ' ')) << "a code without text leaves the spaces";
  EXPECT_EQ(winmm.errorTextSizes, (std::vector<uint32_t>{128, 128}));
}

TEST_F(WinmmMidiOutSend, HeaderIsFreshAndTheSameForPrepareSendAndUnprepare) {
  const MidiOutHandle h = OpenDevice();
  const size_t from = winmm.calls.size();
  EXPECT_EQ(Send(h), kMidiOk);
  ASSERT_EQ(winmm.sent.size(), 1u);
  const SentMessage& m = winmm.sent[0];
  EXPECT_EQ(m.bytes, Text(Mtc(0, 1, 30)));
  EXPECT_NE(m.fieldsAtPrepare.lpData, nullptr);
  EXPECT_EQ(m.fieldsAtPrepare.dwBufferLength, 10u);
  EXPECT_EQ(m.fieldsAtPrepare.dwBytesRecorded, 0u);
  EXPECT_EQ(m.fieldsAtPrepare.dwUser, 0u);
  EXPECT_EQ(m.fieldsAtPrepare.dwFlags, 0u);
  EXPECT_EQ(m.fieldsAtPrepare.lpNext, nullptr);
  EXPECT_EQ(m.fieldsAtPrepare.reserved, 0u);
  EXPECT_EQ(m.sizeAtPrepare, 28u);
  EXPECT_EQ(m.sizeAtSend, 28u);
  EXPECT_EQ(CallsFrom(from), (std::vector<std::string>{"PrepareHeader 4660 28", "LongMsg 4660 28",
                                                       "UnprepareHeader 4660 28"}));
  ASSERT_EQ(winmm.unprepared.size(), 1u);
  // Only the addresses are compared, because the header need not exist any more once it is
  // unprepared.
  EXPECT_EQ(winmm.unprepared[0], m.header);
  EXPECT_EQ(winmm.heldHeaders(), 0u);
  EXPECT_EQ(out.heldMessages(), 0u);
  EXPECT_TRUE(waits.empty()) << "a finished message is unprepared without waiting";
}

// The second message is shorter and of another kind, so a length or flags left over from the first
// header would show.
TEST_F(WinmmMidiOutSend, TwoMessagesGoOutWholeWithTheirOwnHeaders) {
  const MidiOutHandle h = OpenDevice();
  EXPECT_EQ(Send(h, Mtc(1, 0, 0)), kMidiOk);
  EXPECT_EQ(Send(h, {0x90, 0x3C}), kMidiOk);
  ASSERT_EQ(winmm.sent.size(), 2u);
  EXPECT_EQ(winmm.sent[0].bytes, Text(Mtc(1, 0, 0)));
  EXPECT_EQ(winmm.sent[1].bytes, "\x90\x3C");
  for (const SentMessage& m : winmm.sent) EXPECT_EQ(m.fieldsAtPrepare.dwFlags, 0u);
  EXPECT_EQ(winmm.sent[1].fieldsAtPrepare.dwBufferLength, 2u);
  EXPECT_EQ(winmm.unprepared.size(), 2u);
}

// The list has no system call among the five waits: the unprepare is not used to ask whether the
// message is done, but comes once, after the last wait.
TEST_F(WinmmMidiOutSend, WaitsInMillisecondStepsUntilTheOutputIsDone) {
  const MidiOutHandle h = OpenDevice();
  winmm.playMs = 5;
  const size_t from = winmm.calls.size();
  EXPECT_EQ(Send(h), kMidiOk);
  EXPECT_EQ(waits, std::vector<uint32_t>(5, 1));
  EXPECT_EQ(CallsFrom(from),
            (std::vector<std::string>{"PrepareHeader 4660 28", "LongMsg 4660 28", "wait 1", "wait 1",
                                      "wait 1", "wait 1", "wait 1", "UnprepareHeader 4660 28"}));
  EXPECT_EQ(out.heldMessages(), 0u);
}

// However long the system makes a Sleep(1) last, the wait for a stuck device ends within
// 20 ms of the clock (the first step, whose length nobody knows yet, aside), in the same
// order of calls.
struct StepCase {
  const char* name;
  std::vector<uint64_t> stepUs;
  size_t waits;
  uint64_t waitedUs;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class WinmmMidiOutWait : public WinmmMidiOutTest, public ::testing::WithParamInterface<StepCase> {};

// The message never finishes here. The unprepare is still tried once after the last wait, and its
// refusal is what the send returns.
TEST_P(WinmmMidiOutWait, EndsWithinTwentyMillisecondsOfTheClock) {
  const StepCase& c = GetParam();
  const MidiOutHandle h = OpenDevice();
  winmm.holdMessages = true;
  stepUs = c.stepUs;
  const size_t from = winmm.calls.size();
  const uint64_t before = nowUs;
  EXPECT_EQ(Send(h), kMidiErrStillPlaying);
  EXPECT_EQ(waits.size(), c.waits);
  EXPECT_EQ(nowUs - before, c.waitedUs);
  std::vector<std::string> order = {"PrepareHeader 4660 28", "LongMsg 4660 28"};
  order.insert(order.end(), c.waits, "wait 1");
  order.push_back("UnprepareHeader 4660 28");
  EXPECT_EQ(CallsFrom(from), order);
}

// Another step is taken only if one as long as those seen would stay within 20000 us. At 1500 us,
// 13 steps give 19500 and a 14th would give 21000; two of 10000 us reach the limit exactly. In
// SlowStepLater the sum is 18000 after the 16000 us step, so the wait ends although the next step
// would last only 1000. With a clock that stands still, the count of 20 waits ends it instead.
INSTANTIATE_TEST_SUITE_P(
    WinmmMidiOut, WinmmMidiOutWait,
    ::testing::Values(StepCase{"OneMillisecondTimer", {1000}, 20, 20000},
                      StepCase{"DefaultTimerPeriod", {15625}, 1, 15625},
                      StepCase{"HalfAgainAsLong", {1500}, 13, 19500},
                      StepCase{"TenMilliseconds", {10000}, 2, 20000},
                      StepCase{"SlowStepLater", {1000, 1000, 16000, 1000}, 3, 18000},
                      StepCase{"ClockStandsStill", {0}, 20, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The one step plays 15 whole milliseconds, more than the 3 needed, so the message is found done
// after the first wait and no second one follows.
TEST_F(WinmmMidiOutSend, DoneMidwayEndsTheWaitAtOnceOnACoarseTimer) {
  const MidiOutHandle h = OpenDevice();
  winmm.playMs = 3;
  stepUs = {15625};
  EXPECT_EQ(Send(h), kMidiOk);
  EXPECT_EQ(waits.size(), 1u);
  EXPECT_EQ(out.heldMessages(), 0u);
}

// The message itself is sent and finished; the code returned comes from the unprepare alone. The
// header is let go all the same, since the output no longer reads it.
TEST_F(WinmmMidiOutSend, FailedUnprepareIsTheResultToShow) {
  const MidiOutHandle h = OpenDevice();
  winmm.unprepareFails = kMidiErrInvalidHandle;
  EXPECT_EQ(Send(h), kMidiErrInvalidHandle);
  EXPECT_EQ(out.heldMessages(), 0u) << "the output had finished with it";
}

TEST_F(WinmmMidiOutHeld, StillPlayingIsShownOnceAndTheMessageKeptUntilTheNextSend) {
  const MidiOutHandle h = OpenDevice();
  winmm.holdMessages = true;
  EXPECT_EQ(Send(h, Mtc(1, 0, 0)), kMidiErrStillPlaying);
  // With stepUs empty each wait lasts the 1000 us asked for, so 20 of them use up the 20 ms.
  EXPECT_EQ(waits, std::vector<uint32_t>(20, 1));
  EXPECT_EQ(out.heldMessages(), 1u);
  EXPECT_EQ(winmm.heldHeaders(), 1u);
  EXPECT_TRUE(winmm.HeldMessagesIntact());

  // Finishes the first message. The next send first retries its unprepare, which is why its header
  // must come first in the unprepared list, before the new message's own.
  winmm.Release();
  const Header* first = winmm.sent[0].header;
  EXPECT_EQ(Send(h), kMidiOk) << "the retried unprepare is not shown again";
  ASSERT_FALSE(winmm.unprepared.empty());
  EXPECT_EQ(winmm.unprepared[0], first);
  ASSERT_EQ(winmm.sent.size(), 2u);
  EXPECT_EQ(winmm.sent[1].bytes, Text(Mtc(0, 1, 30)));
  EXPECT_EQ(winmm.heldHeaders(), 0u);
  EXPECT_EQ(out.heldMessages(), 0u);
}

// The second send retries the first message, finds it still playing and keeps it, then goes on to
// send its own, which gets stuck as well. That leaves two held.
TEST_F(WinmmMidiOutHeld, MessageStillPlayingAtTheRetryStaysAndIsNotShown) {
  const MidiOutHandle h = OpenDevice();
  winmm.holdMessages = true;
  EXPECT_EQ(Send(h), kMidiErrStillPlaying);
  EXPECT_EQ(Send(h), kMidiErrStillPlaying) << "only the new message's own unprepare counts";
  EXPECT_EQ(out.heldMessages(), 2u);
  EXPECT_TRUE(winmm.HeldMessagesIntact());
}

// The close retries the unprepare before it closes the handle, since a header can no longer be
// unprepared through an output that is closed.
TEST_F(WinmmMidiOutHeld, HeldMessageIsUnpreparedBeforeTheOutputCloses) {
  const MidiOutHandle h = OpenDevice();
  winmm.holdMessages = true;
  Send(h);
  winmm.Release();
  const size_t from = winmm.calls.size();
  EXPECT_EQ(out.Close(h), kMidiOk);
  EXPECT_EQ(CallsFrom(from), (std::vector<std::string>{"UnprepareHeader 4660 28", "Close 4660"}));
  EXPECT_EQ(winmm.heldHeaders(), 0u);
  EXPECT_EQ(out.heldMessages(), 0u);
}

// The system refuses this close, yet the sender is done with the handle. The header's memory has
// to outlive the close, because the system still writes its flags there; freeing it at the close
// would leave the system writing into freed memory.
TEST_F(WinmmMidiOutHeld, ClosingWhileAMessagePlaysKeepsItsMemoryUntilTheSystemIsDone) {
  const MidiOutHandle h = OpenDevice();
  winmm.holdMessages = true;
  Send(h);
  EXPECT_EQ(out.Close(h), kMidiErrStillPlaying);
  EXPECT_EQ(out.heldMessages(), 1u);
  EXPECT_TRUE(winmm.HeldMessagesIntact());
  winmm.Release();  // the system writes its done flag into the header it holds
  EXPECT_TRUE(winmm.HeldMessagesIntact());

  const MidiOutHandle next = OpenDevice(1);
  const size_t from = winmm.calls.size();
  // This send also drops the old message, whose done flag is now set. It does so without a system
  // call, so the calls below name only the new handle, 4661.
  EXPECT_EQ(Send(next), kMidiOk);
  EXPECT_EQ(out.heldMessages(), 0u) << "freed once done, never unprepared on a closed handle";
  EXPECT_EQ(winmm.strayUnprepares, 0);
  EXPECT_EQ(CallsFrom(from), (std::vector<std::string>{"PrepareHeader 4661 28", "LongMsg 4661 28",
                                                       "UnprepareHeader 4661 28"}));
}

TEST_F(WinmmMidiOutHeld, AnOutputHoldsAtMost64MessagesThenIsSentNothingMore) {
  const MidiOutHandle h = OpenDevice();
  winmm.holdMessages = true;
  for (int i = 0; i < 64; ++i) Send(h, Mtc(0, 0, static_cast<uint8_t>(i)));
  EXPECT_EQ(winmm.sent.size(), 64u);
  EXPECT_EQ(out.heldMessages(), 64u);
  EXPECT_EQ(Send(h), kMidiOk) << "nothing sent, nothing to show";
  EXPECT_EQ(winmm.sent.size(), 64u);
  EXPECT_TRUE(winmm.HeldMessagesIntact());

  // Once the queue has finished, the next send clears all 64 held messages first, which makes room
  // for its own: 65 sent in total and none held.
  winmm.Release();
  EXPECT_EQ(Send(h), kMidiOk);
  EXPECT_EQ(winmm.sent.size(), 65u);
  EXPECT_EQ(out.heldMessages(), 0u);
  EXPECT_EQ(winmm.heldHeaders(), 0u);
}

// Outputs that are closed while they still hold messages, then a healthy one.
struct SwitchCase {
  const char* name;
  int switches;
  int heldEach;
  bool finishOnClose;  // the close finishes the queue (Wine) instead of refusing (Windows)
  bool reuseHandles;
  size_t keptAfterSwitches;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class StuckOutputs : public WinmmMidiOutTest, public ::testing::WithParamInterface<SwitchCase> {};

// The limit of 64 counts the messages of the open output only. What closed outputs left behind
// stays in memory but must not use up the next output's share.
TEST_P(StuckOutputs, DoNotSilenceTheNextOutput) {
  const SwitchCase& c = GetParam();
  winmm.finishOnClose = c.finishOnClose;
  winmm.reuseHandles = c.reuseHandles;
  winmm.holdMessages = true;
  for (int i = 0; i < c.switches; ++i) {
    const MidiOutHandle h = OpenDevice(0);
    for (int j = 0; j < c.heldEach; ++j) Send(h);
    // The result is not checked because it depends on the case: the close is refused while
    // messages play, or succeeds when finishOnClose is set.
    out.Close(h);
    ASSERT_TRUE(winmm.HeldMessagesIntact());
  }
  // Lets new messages finish while the old ones stay queued. Calling Release here would finish
  // those too, and nothing would be left to keep.
  winmm.holdMessages = false;

  const MidiOutHandle healthy = OpenDevice(1);
  const size_t before = winmm.sent.size();
  EXPECT_EQ(Send(healthy, Mtc(1, 0, 0)), kMidiOk);
  ASSERT_EQ(winmm.sent.size(), before + 1);
  EXPECT_EQ(winmm.sent.back().handle, healthy);
  EXPECT_EQ(winmm.sent.back().bytes, Text(Mtc(1, 0, 0)));
  EXPECT_EQ(out.heldByOpenOutput(), 0u);
  EXPECT_EQ(out.heldMessages(), c.keptAfterSwitches) << "what the system may still read is kept";
  EXPECT_TRUE(winmm.HeldMessagesIntact());

  // Once the stuck outputs finish, their messages go, and never through a closed handle.
  winmm.Release();
  const size_t from = winmm.calls.size();
  EXPECT_EQ(Send(healthy), kMidiOk);
  EXPECT_EQ(out.heldMessages(), 0u);
  // A reused number looks the same for old and new outputs, so the single unprepare counted below
  // and strayUnprepares cover that case.
  for (const std::string& call : CallsFrom(from)) {
    EXPECT_NE(call.find(std::to_string(healthy)), std::string::npos) << call;
  }
  EXPECT_EQ(std::count(winmm.calls.begin() + static_cast<ptrdiff_t>(from), winmm.calls.end(),
                       "UnprepareHeader " + std::to_string(healthy) + " 28"),
            1);
  EXPECT_EQ(winmm.strayUnprepares, 0) << "no closed output's message goes to a later one";
}

// The first case fills one output to its limit of 64. The second leaves one message on each of 65
// outputs, more than 64 in total, and all must be kept. In the third every close finishes its
// queue, so nothing is kept, and every open gets 4660 again, so an old message unprepared by
// number would reach the wrong output.
INSTANTIATE_TEST_SUITE_P(
    WinmmMidiOut, StuckOutputs,
    ::testing::Values(
        SwitchCase{"OneFullOutputThenAnother", 1, 64, false, false, 64},
        SwitchCase{"SixtyFiveSwitchesHoldingOneEach", 65, 1, false, false, 65},
        SwitchCase{"ClosedWhilePlayingWithTheNumberReused", 65, 1, true, true, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tamboril::winmm::test
