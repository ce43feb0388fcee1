// The turns of the socket's datagrams: the fairness of a loop that polls, and the burst
// turn after a notice, on the virtual clock.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pace/ArrivalTurns.h"
#include "tests/doubles/VirtualClock.h"

namespace tamboril::test {
namespace {

using pace::ArrivalTurns;

// --- a loop that polls ---

struct Rounds {
  int count;
  bool readable;
  bool otherWorkWaits;
  bool taken;  // what each of these rounds must decide
};

struct FairnessCase {
  const char* name;
  std::vector<Rounds> rounds;
};
std::ostream& operator<<(std::ostream& os, const FairnessCase& c) { return os << c.name; }

class Fairness : public ::testing::TestWithParam<FairnessCase> {};

TEST_P(Fairness, TheSocketGoesFirstUntilATurnIsFull) {
  ArrivalTurns turns;
  int round = 0;
  for (const Rounds& r : GetParam().rounds) {
    for (int i = 0; i < r.count; ++i, ++round) {
      ASSERT_EQ(turns.TakeDatagram(r.readable, r.otherWorkWaits), r.taken) << "round " << round;
    }
  }
}

constexpr int kTurn = ArrivalTurns::kMostPerTurn;

INSTANTIATE_TEST_SUITE_P(
    ArrivalTurns, Fairness,
    ::testing::Values(
        FairnessCase{"NothingElseWaits", {{1000, true, false, true}}},
        FairnessCase{"OtherWorkGetsARoundAfterEachFullTurn",
                     {{kTurn, true, true, true}, {1, true, true, false},
                      {kTurn, true, true, true}, {1, true, true, false}}},
        FairnessCase{"ARunCountsFromItsStartNotFromWhenWorkBeganToWait",
                     {{kTurn + 10, true, false, true}, {1, true, true, false},
                      {1, true, true, true}}},
        FairnessCase{"ARoundWithoutADatagramEndsTheRun",
                     {{kTurn - 1, true, true, true}, {1, false, true, false},
                      {kTurn, true, true, true}, {1, true, true, false}}},
        FairnessCase{"NothingReadableTakesNothing", {{3, false, false, false}}}),
    [](const auto& p) { return std::string(p.param.name); });

// --- notices ---

// A socket with `queued` datagrams waiting. "+" a read that took one, "-" one that found
// none, "x" one that took none because the socket closed, "P" / "R" the notices paused and
// resumed.
class QueuedSocket final : public pace::NoticedSocket {
 public:
  bool Arrive() override {
    if (closesAfter == 0) {
      log += 'x';
      return false;
    }
    --closesAfter;
    if (queued == 0) {
      log += '-';
      return false;
    }
    --queued;
    log += '+';
    return true;
  }
  void PauseNotices() override { log += 'P'; }
  void ResumeNotices() override { log += 'R'; }

  int queued = 0;
  int closesAfter = -1;  // reads until the socket closes; -1: never
  std::string log;
};

struct NoticeCase {
  const char* name;
  std::vector<uint64_t> earlierUs;  // earlier notices, each finding nothing
  uint64_t atUs;                    // the notice whose turn is checked
  int queued;
  int closesAfter;
  std::string log;
  int left;
};
std::ostream& operator<<(std::ostream& os, const NoticeCase& c) { return os << c.name; }

class Notice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(Notice, ABurstIsReadInOneTurn) {
  const NoticeCase& c = GetParam();
  VirtualClock clock;
  clock.AdvanceTo(5000);  // notices at 5 s plus their microseconds
  ArrivalTurns turns;
  QueuedSocket socket;
  auto noticeAt = [&](uint64_t us) {
    clock.microsOffset = us;
    turns.OnNotice(clock.MonotonicMicros(), socket);
  };
  for (uint64_t us : c.earlierUs) noticeAt(us);
  socket.log.clear();
  socket.queued = c.queued;
  socket.closesAfter = c.closesAfter;
  noticeAt(c.atUs);
  EXPECT_EQ(socket.log, c.log);
  EXPECT_EQ(socket.queued, c.left);
}

std::string Turn(int reads, const std::string& end) {
  return "++P" + std::string(static_cast<size_t>(reads - 2), '+') + end;
}

INSTANTIATE_TEST_SUITE_P(
    ArrivalTurns, Notice,
    ::testing::Values(
        NoticeCase{"TheFirstNoticeReadsOnce", {}, 100, 3, -1, "+", 2},
        NoticeCase{"ALoneNoticeReadsOnce", {0}, 1000, 3, -1, "+", 2},
        NoticeCase{"TheGapIsStrict", {0}, ArrivalTurns::kBurstGapUs, 3, -1, "+", 2},
        NoticeCase{"AnEmptyFirstReadEndsIt", {0}, 100, 0, -1, "-", 0},
        NoticeCase{"AQueueOfOneCostsOnlyTheEmptyRead", {0}, ArrivalTurns::kBurstGapUs - 1, 1, -1,
                   "+-", 0},
        NoticeCase{"ATurnGoesOnUntilAReadFindsNone", {0}, 100, 5, -1, Turn(5, "-R"), 0},
        NoticeCase{"ATurnTakesAtMostItsShare", {0}, 100, 100, -1, Turn(kTurn, "R"), 100 - kTurn},
        NoticeCase{"AFullQueueOfExactlyOneTurn", {0}, 100, kTurn, -1, Turn(kTurn, "R"), 0},
        NoticeCase{"ATurnEndsWhenItsSocketCloses", {0}, 100, 10, 4, Turn(4, "xR"), 6},
        // Each notice is measured from the one just before it, lone or not.
        NoticeCase{"TheGapIsFromTheNoticeBefore", {0, 200}, 400, 3, -1, Turn(3, "-R"), 0},
        NoticeCase{"AFarNoticeStartsAfresh", {0, 200, 1000}, 1100, 3, -1, Turn(3, "-R"), 0},
        NoticeCase{"ALoneNoticeAfterABurst", {0, 200}, 1000, 3, -1, "+", 2}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tamboril::test
