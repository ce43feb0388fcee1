// The device list, opening and closing, the error box and the handle log.
#include "midi/MidiPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

#include "tests/doubles/FakeMidi.h"
#include "tests/doubles/MemoryFileSystem.h"
#include "tests/doubles/RecordingMessageBox.h"
#include "tests/doubles/VirtualClock.h"
#include "tests/fixture/Rig.h"

namespace tamboril::test {
namespace {

class MidiPortTest : public ::testing::Test {
 protected:
  std::string& Log() { return files.files[clock.pluginFolder + "\\handles.log"]; }

  FakeMidi midi;
  RecordingMessageBox box;
  VirtualClock clock;
  MemoryFileSystem files;
  MidiPort port{midi, box, clock, files};
};

using MidiPortList = MidiPortTest;
using MidiPortOpen = MidiPortTest;
using MidiPortLog = MidiPortTest;

struct ListCase {
  const char* name;
  std::optional<FakeDevice> mapper;
  std::vector<FakeDevice> devices;
  std::vector<std::string> texts;
  std::vector<int32_t> itemData;  // of the entries after "No selection"
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class DeviceLists : public ::testing::TestWithParam<ListCase> {};

// The outputs as the port lists them, and the window's list that a start-up fills from them.
TEST_P(DeviceLists, ListReadableDevicesInOrder) {
  const ListCase& c = GetParam();
  Rig rig;
  ASSERT_TRUE(rig.Start().ok());  // the default machine's list, to be replaced
  rig.midi.mapper = c.mapper;
  rig.midi.devices = c.devices;

  std::vector<std::string> names{"No selection"};
  std::vector<int32_t> devices;
  for (const MidiOutputEntry& e : rig.plugin.midi().ListOutputs()) {
    names.push_back(e.name);
    devices.push_back(e.device);
  }
  EXPECT_EQ(names, c.texts);
  EXPECT_EQ(devices, c.itemData);

  rig.window().ClickReInit();
  EXPECT_EQ(rig.ListTexts(), c.texts);
  const std::vector<ComboEntry>& items = rig.controls().combo1.items;
  ASSERT_EQ(items.size(), c.itemData.size() + 1);
  for (size_t i = 0; i < c.itemData.size(); ++i) {
    EXPECT_EQ(items[i + 1].itemData, c.itemData[i]) << "position " << i + 1;
  }
  EXPECT_EQ(rig.controls().combo1.selected, -1);
}

INSTANTIATE_TEST_SUITE_P(
    MidiPort, DeviceLists,
    ::testing::Values(
        ListCase{"NothingButNoSelection", std::nullopt, {}, {"No selection"}, {}},
        ListCase{"UnreadableMapper",
                 FakeDevice{"Mapper", false},
                 {},
                 {"No selection"},
                 {}},
        ListCase{"MapperAndTwoDevices",
                 FakeDevice{"Microsoft MIDI Mapper"},
                 {{"Loop A"}, {"Loop B"}},
                 {"No selection", "Microsoft MIDI Mapper", "Loop A", "Loop B"},
                 {-1, 0, 1}},
        ListCase{"UnreadableDeviceZero",
                 FakeDevice{"Microsoft MIDI Mapper"},
                 {{"Loop A", false}, {"Loop B"}},
                 {"No selection", "Microsoft MIDI Mapper", "Loop B"},
                 {-1, 1}},
        ListCase{"DevicesWithoutMapper",
                 std::nullopt,
                 {{"Loop A"}, {"Loop B"}, {"Synth"}},
                 {"No selection", "Loop A", "Loop B", "Synth"},
                 {0, 1, 2}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(MidiPortList, AsksTheMapperFirstThenEachDevice) {
  midi.mapper = FakeDevice{"Mapper"};
  midi.devices = {{"A"}, {"B"}};
  port.ListOutputs();
  EXPECT_EQ(midi.namesAsked, (std::vector<uint32_t>{kMidiMapper, 0, 1}));
}

TEST_F(MidiPortOpen, OpensTheMapperAsDeviceMinusOne) {
  midi.mapper = FakeDevice{"Mapper"};
  EXPECT_TRUE(port.OpenMidiOut(-1));
  EXPECT_EQ(midi.openAsked, (std::vector<uint32_t>{kMidiMapper}));
  EXPECT_EQ(port.handle(), 4660u);
}

TEST_F(MidiPortOpen, ListClickClosesThenOpensTheGivenDevice) {
  midi.devices = {{"A"}, {"B"}};
  port.OnListClick(int16_t{1});
  EXPECT_EQ(midi.opened, (std::vector<uint32_t>{1}));
  EXPECT_EQ(port.handle(), 4660u);
  port.OnListClick(std::nullopt);
  EXPECT_EQ(midi.closeAsked, (std::vector<MidiOutHandle>{4660}));
  EXPECT_EQ(midi.opened.size(), 1u);
  EXPECT_EQ(port.handle(), 0u);
}

TEST_F(MidiPortOpen, ClosesTheOpenOutputFirst) {
  midi.devices = {{"A"}, {"B"}};
  ASSERT_TRUE(port.OpenMidiOut(0));
  ASSERT_TRUE(port.OpenMidiOut(1));
  EXPECT_EQ(midi.closeAsked, (std::vector<MidiOutHandle>{4660}));
  EXPECT_EQ(port.handle(), 4661u);
  EXPECT_EQ(midi.openHandles.size(), 1u);
}

TEST_F(MidiPortOpen, FailedOpenShowsTheSystemsTextAndReturnsFalse) {
  midi.devices = {{"A"}};
  midi.openFails = 4;
  EXPECT_FALSE(port.OpenMidiOut(0));
  EXPECT_EQ(port.handle(), 0u);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, "The specified device is already in use.");
  EXPECT_EQ(box.shown[0].caption, "Tamboril");
  EXPECT_EQ(files.appends, 0);
}

TEST_F(MidiPortOpen, FailedCloseShowsTheBoxAndForgetsTheHandle) {
  midi.devices = {{"A"}};
  ASSERT_TRUE(port.OpenMidiOut(0));
  midi.closeFails = kMidiErrInvalidHandle;
  port.CloseMidiOut();
  EXPECT_EQ(port.handle(), 0u);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, "The device handle is invalid.");
  port.CloseMidiOut();
  EXPECT_EQ(midi.closeAsked.size(), 1u);
}

TEST_F(MidiPortOpen, CloseWithNothingOpenCallsNothing) {
  port.CloseMidiOut();
  EXPECT_TRUE(midi.closeAsked.empty());
  EXPECT_TRUE(box.shown.empty());
}

TEST_F(MidiPortOpen, ErrorBoxShowsTheSystemsTextForTheCode) {
  port.ShowMidiError(kMidiErrBadDeviceId);
  EXPECT_EQ(midi.errorTextAsked, (std::vector<MidiResult>{kMidiErrBadDeviceId}));
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, "A device ID has been used that is out of range for your system.");
  EXPECT_EQ(box.shown[0].caption, "Tamboril");
}

TEST_F(MidiPortOpen, ErrorBoxWithoutSystemTextShowsTheBuffersSpaces) {
  port.ShowMidiError(999);
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, std::string(128, ' '));
}

TEST_F(MidiPortLog, FirstOpenCreatesTheLogAndLaterOpensAppend) {
  midi.devices = {{"A"}};
  ASSERT_TRUE(port.OpenMidiOut(0));
  EXPECT_EQ(Log(), "12-23-2025 05:34:10 New Midi-handle 4660\r\n");
  clock.localTime = {2026, 1, 2, 17, 5, 9};
  ASSERT_TRUE(port.OpenMidiOut(0));
  EXPECT_EQ(Log(),
            "12-23-2025 05:34:10 New Midi-handle 4660\r\n"
            "01-02-2026 17:05:09 New Midi-handle 4661\r\n");
}

TEST_F(MidiPortLog, FolderAtADriveRootGivesOneBackslash) {
  clock.pluginFolder = "D:\\";
  midi.devices = {{"A"}};
  ASSERT_TRUE(port.OpenMidiOut(0));
  EXPECT_EQ(files.files.count("D:\\handles.log"), 1u);
  EXPECT_EQ(files.files.size(), 1u);
}

TEST_F(MidiPortLog, HandleAbove31BitsIsLoggedAsNegative) {
  midi.devices = {{"A"}};
  midi.nextHandle = 0xFFFFFFFEu;
  ASSERT_TRUE(port.OpenMidiOut(0));
  EXPECT_EQ(Log(), "12-23-2025 05:34:10 New Midi-handle -2\r\n");
}

TEST_F(MidiPortLog, UnwritableLogLeavesTheDeviceOpen) {
  midi.devices = {{"A"}};
  files.failAppend = true;
  port.OpenMidiOut(0);
  EXPECT_EQ(port.handle(), 4660u);
  EXPECT_EQ(midi.openHandles.count(4660), 1u);
  port.SendMtcFullFrame(1, 0, 0, 0);
  EXPECT_EQ(midi.sent.size(), 1u);
}

TEST_F(MidiPortLog, FailedOpenWritesNoLine) {
  midi.devices = {{"A"}};
  midi.openFails = kMidiErrBadDeviceId;
  EXPECT_FALSE(port.OpenMidiOut(0));
  EXPECT_TRUE(files.files.empty());
}

// The log stays below 1 MiB and holds whole lines only, however it looked before.
struct LogBoundCase {
  const char* name;
  std::string before;  // the log before the opens
  int opens;
};
void PrintTo(const LogBoundCase& c, std::ostream* os) { *os << c.name; }
class LogBounds : public MidiPortTest, public ::testing::WithParamInterface<LogBoundCase> {};

const std::string kOldLine = "01-01-2020 00:00:00 New Midi-handle 1\r\n";
std::string LinesOf(size_t bytes) {
  std::string text;
  while (text.size() + kOldLine.size() <= bytes) text += kOldLine;
  return text;
}

TEST_P(LogBounds, DropTheOldestLinesAndKeepEveryLineWhole) {
  const LogBoundCase& c = GetParam();
  midi.devices = {{"A"}};
  if (!c.before.empty()) files.files[clock.pluginFolder + "\\handles.log"] = c.before;
  for (int i = 0; i < c.opens; ++i) ASSERT_TRUE(port.OpenMidiOut(0));
  const std::string log = Log();
  EXPECT_LT(log.size(), MidiPort::kLogLimit);
  EXPECT_TRUE(log.ends_with("New Midi-handle " + std::to_string(4660 + c.opens - 1) + "\r\n"));
  // Every line is an old one or a new one, whole.
  size_t pos = 0, newLines = 0;
  while (pos < log.size()) {
    const size_t end = log.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "a line without its end at " << pos;
    const std::string line = log.substr(pos, end + 2 - pos);
    if (line != kOldLine) {
      ++newLines;
      EXPECT_TRUE(line.starts_with("12-23-2025 05:34:10 New Midi-handle ")) << line;
    }
    pos = end + 2;
  }
  EXPECT_EQ(newLines, static_cast<size_t>(std::min(c.opens, 1000)));
}

INSTANTIATE_TEST_SUITE_P(
    MidiPortLog, LogBounds,
    ::testing::Values(LogBoundCase{"JustBelowTheLimit", LinesOf(MidiPort::kLogLimit - 1), 3},
                      LogBoundCase{"FarAboveTheLimit", LinesOf(3 * MidiPort::kLogLimit), 1},
                      LogBoundCase{"TornLastLine", kOldLine + "12-31-2026 08:39:46 Ne", 2},
                      LogBoundCase{"OnlyATornLine", "12-31-2026 08:39:46 Ne", 1},
                      LogBoundCase{"ManyOpensFromNothing", "", 1000},
                      LogBoundCase{"ManyOpensNearTheLimit", LinesOf(MidiPort::kLogLimit - 2000), 1000}),
    [](const auto& p) { return std::string(p.param.name); });

// A log that an older version let grow past the limit keeps its newest lines, each whole.
struct OldLogCase {
  const char* name;
  std::string before;
  bool fillsTheRoom;  // whether the newest whole lines fill what is kept
};
void PrintTo(const OldLogCase& c, std::ostream* os) { *os << c.name; }
class OldLogs : public MidiPortTest, public ::testing::WithParamInterface<OldLogCase> {};

// Lines of differing lengths, each naming its number, so that any cut falls inside a line.
std::string NumberedLines(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "01-01-2020 00:00:00 New Midi-handle " + std::to_string(i * 7919 % 100003) + "\r\n";
  }
  return text;
}

TEST_P(OldLogs, KeepTheirNewestWholeLines) {
  const std::string& before = GetParam().before;
  midi.devices = {{"A"}};
  Log() = before;
  ASSERT_TRUE(port.OpenMidiOut(0));
  const std::string log = Log();
  const std::string line = "12-23-2025 05:34:10 New Midi-handle 4660\r\n";
  ASSERT_TRUE(log.ends_with(line));
  const std::string kept = log.substr(0, log.size() - line.size());
  EXPECT_LE(log.size(), MidiPort::kLogKept);
  // What is kept is the old log's end, from the start of a line on.
  const size_t whole = before.rfind('\n') == std::string::npos ? 0 : before.rfind('\n') + 1;
  ASSERT_GE(whole, kept.size());
  EXPECT_EQ(before.substr(whole - kept.size(), kept.size()), kept);
  if (!kept.empty()) {
    EXPECT_EQ(before[whole - kept.size() - 1], '\n') << "a partial first line";
  }
  // and no more of it was dropped than the room needs.
  if (GetParam().fillsTheRoom) {
    EXPECT_GT(kept.size() + line.size() + 64, MidiPort::kLogKept);
  }
}

INSTANTIATE_TEST_SUITE_P(
    MidiPortLog, OldLogs,
    ::testing::Values(
        OldLogCase{"JustAboveTheLimit", NumberedLines(MidiPort::kLogLimit + 10), true},
        OldLogCase{"ThreeTimesTheLimit", NumberedLines(3 * MidiPort::kLogLimit), true},
        OldLogCase{"WithATornLastLine",
                   NumberedLines(2 * MidiPort::kLogLimit) + "12-31-2026 08:39", true},
        // Only the few bytes before a torn line of nearly the limit are lines, the first of
        // them cut by the limit.
        OldLogCase{"WithAHugeTornLastLine",
                   NumberedLines(2 * MidiPort::kLogLimit) +
                       std::string(MidiPort::kLogLimit - 100, 'x'),
                   false},
        OldLogCase{"WithoutAnyLineEnd", std::string(2 * MidiPort::kLogLimit, 'x'), false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(MidiPortLog, FailedAppendLeavesTheLogAndTheNextOpenLogsAgain) {
  midi.devices = {{"A"}};
  ASSERT_TRUE(port.OpenMidiOut(0));
  files.failAppend = true;
  ASSERT_TRUE(port.OpenMidiOut(0));
  EXPECT_EQ(Log(), "12-23-2025 05:34:10 New Midi-handle 4660\r\n");
  files.failAppend = false;
  ASSERT_TRUE(port.OpenMidiOut(0));
  EXPECT_EQ(Log(),
            "12-23-2025 05:34:10 New Midi-handle 4660\r\n"
            "12-23-2025 05:34:10 New Midi-handle 4662\r\n");
}

TEST_F(MidiPortLog, AnotherWriterIsNoticedWhenTheCountSaysFull) {
  midi.devices = {{"A"}};
  ASSERT_TRUE(port.OpenMidiOut(0));
  Log() = LinesOf(MidiPort::kLogLimit + 4096);  // a second host kept writing
  for (int i = 0; i < 30000 && Log().size() >= MidiPort::kLogKept; ++i) {
    ASSERT_TRUE(port.OpenMidiOut(0));
  }
  EXPECT_LT(Log().size(), MidiPort::kLogKept);
}

struct LineCase {
  LocalTime time;
  const char* label;
  int32_t value;
  const char* line;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.line; }

class LogLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLines, AreMonthFirstWith24HourTime) {
  const LineCase& c = GetParam();
  EXPECT_EQ(LogLine(c.time, c.label, c.value), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    MidiPort, LogLines,
    ::testing::Values(
        LineCase{{2025, 12, 23, 5, 34, 10}, "Midi-handle", 4660,
                 "12-23-2025 05:34:10 New Midi-handle 4660\r\n"},
        LineCase{{2026, 1, 2, 0, 0, 0}, "Midi-handle", 0, "01-02-2026 00:00:00 New Midi-handle 0\r\n"},
        LineCase{{1999, 7, 31, 23, 59, 59}, "Midi-handle", -123456,
                 "07-31-1999 23:59:59 New Midi-handle -123456\r\n"},
        LineCase{{2025, 3, 4, 12, 0, 1}, "Midi-handle", 2147483647,
                 "03-04-2025 12:00:01 New Midi-handle 2147483647\r\n"}));

struct StripCase {
  std::string in;
  char separator;
  std::string out;
};
void PrintTo(const StripCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class StripTrailing : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripTrailing, RemovesOneSeparatorAtTheEnd) {
  EXPECT_EQ(StripTrailingBackslash(GetParam().in, GetParam().separator), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(MidiPort, StripTrailing,
                         ::testing::Values(StripCase{"C:\\", '\\', "C:"},
                                           StripCase{"C:\\Lights\\", '\\', "C:\\Lights"},
                                           StripCase{"C:\\Lights", '\\', "C:\\Lights"},
                                           StripCase{"C:\\Lights\\\\", '\\', "C:\\Lights\\"},
                                           StripCase{"\\", '\\', ""},
                                           StripCase{"", '\\', ""},
                                           StripCase{"/opt/lights/", '/', "/opt/lights"},
                                           StripCase{"/opt/lights", '/', "/opt/lights"}));

// The list's click handling, as the user picks entries in the window.
class MidiPortClicks : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.Start().ok()); }
  size_t LogLines() {
    const std::string& log = rig.memory.files[rig.LogPath()];
    size_t n = 0;
    for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++n;
    return n;
  }
  Rig rig;
};

TEST_F(MidiPortClicks, DefaultListReadsMapperThenDevices) {
  EXPECT_EQ(rig.ListTexts(),
            (std::vector<std::string>{"No selection", "Microsoft MIDI Mapper", "Loop A", "Loop B"}));
  EXPECT_EQ(rig.controls().combo1.selected, -1);
}

TEST_F(MidiPortClicks, PickingADeviceOpensItAndLogsTheHandle) {
  rig.window().PickListEntry(kDevice1Entry);
  EXPECT_EQ(rig.midi.opened, (std::vector<uint32_t>{1}));
  EXPECT_EQ(rig.plugin.midi().handle(), 4660u);
  EXPECT_EQ(rig.memory.files[rig.LogPath()], "12-23-2025 05:34:10 New Midi-handle 4660\r\n");
}

TEST_F(MidiPortClicks, PickingTheMapperOpensDeviceMinusOne) {
  rig.window().PickListEntry(kMapperEntry);
  EXPECT_EQ(rig.midi.opened, (std::vector<uint32_t>{kMidiMapper}));
}

TEST_F(MidiPortClicks, NoSelectionClosesAndOpensNothing) {
  rig.window().PickListEntry(kDevice0Entry);
  rig.window().PickListEntry(0);
  EXPECT_EQ(rig.midi.closeAsked, (std::vector<MidiOutHandle>{4660}));
  EXPECT_EQ(rig.midi.opened.size(), 1u);
  EXPECT_EQ(rig.plugin.midi().handle(), 0u);
  EXPECT_EQ(LogLines(), 1u);
}

TEST_F(MidiPortClicks, PickingTheOpenEntryAgainReopensWithASecondLine) {
  rig.window().PickListEntry(kDevice0Entry);
  rig.window().PickListEntry(kDevice0Entry);
  EXPECT_EQ(rig.midi.closeAsked, (std::vector<MidiOutHandle>{4660}));
  EXPECT_EQ(rig.midi.opened, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(rig.plugin.midi().handle(), 4661u);
  EXPECT_EQ(LogLines(), 2u);
}

TEST_F(MidiPortClicks, FailedOpenShowsOnceAndALaterChoiceOpens) {
  rig.midi.openFails = 4;
  rig.window().PickListEntry(kDevice0Entry);
  ASSERT_EQ(rig.box.shown.size(), 1u);
  EXPECT_EQ(rig.box.shown[0].text, "The specified device is already in use.");
  EXPECT_EQ(rig.plugin.midi().handle(), 0u);
  EXPECT_EQ(rig.controls().combo1.selected, kDevice0Entry);
  EXPECT_EQ(LogLines(), 0u);

  rig.midi.openFails = kMidiOk;
  rig.window().PickListEntry(kDevice1Entry);
  EXPECT_EQ(rig.box.shown.size(), 1u);
  EXPECT_EQ(rig.plugin.midi().handle(), 4660u);
}

TEST_F(MidiPortClicks, PositionBeyondTheListIsIgnored) {
  rig.window().PickListEntry(kDevice0Entry);
  const int replaces = rig.memory.replaces;
  rig.window().PickListEntry(4);
  EXPECT_EQ(rig.controls().combo1.selected, kDevice0Entry);
  EXPECT_EQ(rig.plugin.midi().handle(), 4660u);
  EXPECT_EQ(rig.memory.replaces, replaces);
}

}  // namespace
}  // namespace tamboril::test
