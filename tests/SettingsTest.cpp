// The settings file: its bytes, when it is read and written, and files that break its rules.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/fixture/Osc.h"
#include "tests/fixture/Rig.h"

namespace tamboril::test {
namespace {

class Settings : public ::testing::Test {
 protected:
  bool HasFile() { return rig.memory.files.count(rig.SettingsPath()) != 0; }
  Rig rig;
};

TEST_F(Settings, PathIsThePluginFolderAndTheFileName) {
  EXPECT_EQ(rig.window().SettingsPath(), "C:\\Lights\\Tamboril\\options.Tamboril");
}

TEST_F(Settings, FirstStartWithoutAFileRestoresNothingAndWritesNothing) {
  ASSERT_TRUE(rig.Start().ok());
  EXPECT_EQ(rig.controls().slider1.value, 300);
  EXPECT_EQ(rig.controls().combo1.selected, -1);
  EXPECT_EQ(rig.plugin.midi().handle(), 0u);
  EXPECT_FALSE(HasFile());
  EXPECT_TRUE(rig.box.shown.empty());
}

TEST_F(Settings, FirstUnloadCreatesTheFileWithCurrentValues) {
  ASSERT_TRUE(rig.Start().ok());
  rig.window().Unload();
  EXPECT_EQ(rig.settingsFile(), "300\r\n-1\r\n");
}

struct SaveCase {
  const char* name;
  int32_t slider;   // 0: not moved
  int32_t pick;     // -1: nothing picked
  const char* bytes;
};
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SavedFiles : public Settings, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SavedFiles, HoldTheSliderThenThePositionEachEndedByCrLf) {
  const SaveCase& c = GetParam();
  ASSERT_TRUE(rig.Start().ok());
  if (c.slider != 0) rig.window().ClickSlider(c.slider);
  if (c.pick >= 0) rig.window().PickListEntry(c.pick);
  EXPECT_EQ(rig.settingsFile(), c.bytes) << "saved on the user's change";
  rig.settingsFile() = "garbage";
  rig.window().Unload();
  EXPECT_EQ(rig.settingsFile(), c.bytes) << "saved on unload";
}

INSTANTIATE_TEST_SUITE_P(Settings, SavedFiles,
                         ::testing::Values(SaveCase{"SliderOnly", 120, -1, "120\r\n-1\r\n"},
                                           SaveCase{"SliderAndThirdItem", 120, 2, "120\r\n2\r\n"},
                                           SaveCase{"NoSelectionItem", 0, 0, "300\r\n0\r\n"},
                                           SaveCase{"Mapper", 50, 1, "50\r\n1\r\n"},
                                           SaveCase{"LastDevice", 0, 3, "300\r\n3\r\n"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Settings, SavedFileOfSlider300AndPosition2IsEightBytes) {
  ASSERT_TRUE(rig.Start().ok());
  rig.window().PickListEntry(2);
  EXPECT_EQ(rig.settingsFile(), std::string("\x33\x30\x30\x0D\x0A\x32\x0D\x0A", 8));
}

TEST_F(Settings, LoadSetsTheSliderBeforeSelectingTheDevice) {
  rig.settingsFile() = "120\r\n2\r\n";
  int32_t sliderAtOpen = 0;
  rig.midi.onOpen = [&](uint32_t) { sliderAtOpen = rig.controls().slider1.value; };
  ASSERT_TRUE(rig.Start().ok());
  EXPECT_EQ(sliderAtOpen, 120);
  EXPECT_EQ(rig.controls().combo1.selected, 2);
  EXPECT_EQ(rig.midi.opened, (std::vector<uint32_t>{0}));
}

TEST_F(Settings, RestoringTheSliderRefreshesLabelAndIntervalWithoutSaving) {
  rig.settingsFile() = "120\r\n-1\r\n";
  ASSERT_TRUE(rig.Start().ok());
  EXPECT_EQ(rig.controls().slider1.value, 120);
  EXPECT_EQ(rig.controls().label4.caption, "max 120 BPM");
  EXPECT_EQ(rig.window().gateIntervalMs(), 500u);
  EXPECT_EQ(rig.memory.replaces, 0);
}

TEST_F(Settings, TheStartUpsOwnSelectionDoesNotSave) {
  rig.settingsFile() = "120\r\n3\r\n";
  ASSERT_TRUE(rig.Start().ok());
  rig.window().ClickReInit();
  rig.clock.Advance(10000);  // two watchdog runs
  EXPECT_EQ(rig.memory.replaces, 0);
  EXPECT_EQ(rig.memory.appends, 4);  // one handle line per restore
  EXPECT_EQ(rig.settingsFile(), "120\r\n3\r\n");
}

struct RestoreCase {
  const char* name;
  const char* file;
  int32_t slider;
  int32_t selected;
  std::vector<uint32_t> opened;
};
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class Restores : public Settings, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(Restores, SelectTheSavedPosition) {
  const RestoreCase& c = GetParam();
  rig.settingsFile() = c.file;
  ASSERT_TRUE(rig.Start().ok());
  EXPECT_EQ(rig.controls().slider1.value, c.slider);
  EXPECT_EQ(rig.controls().combo1.selected, c.selected);
  EXPECT_EQ(rig.midi.opened, c.opened);
  EXPECT_EQ(rig.plugin.midi().handle() != 0, !c.opened.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Restores,
    ::testing::Values(RestoreCase{"NothingSelected", "300\r\n-1\r\n", 300, -1, {}},
                      RestoreCase{"NoSelectionEntry", "300\r\n0\r\n", 300, 0, {}},
                      RestoreCase{"Mapper", "200\r\n1\r\n", 200, 1, {kMidiMapper}},
                      RestoreCase{"DeviceOne", "50\r\n3\r\n", 50, 3, {1}},
                      RestoreCase{"LastLineWithoutCrLf", "120\r\n2", 120, 2, {0}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Settings, EveryStartUpClosesAndReopensTheSavedDevice) {
  rig.settingsFile() = "300\r\n2\r\n";
  ASSERT_TRUE(rig.Start().ok());
  rig.window().ClickReInit();
  EXPECT_EQ(rig.midi.opened, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(rig.midi.closeAsked, (std::vector<MidiOutHandle>{4660}));
  EXPECT_EQ(rig.memory.files[rig.LogPath()],
            "12-23-2025 05:34:10 New Midi-handle 4660\r\n"
            "12-23-2025 05:34:10 New Midi-handle 4661\r\n");
}

TEST_F(Settings, UserChoiceSurvivesTheNextStartUp) {
  rig.settingsFile() = "120\r\n2\r\n";
  ASSERT_TRUE(rig.Start().ok());
  rig.window().ClickSlider(150);
  rig.window().PickListEntry(3);
  EXPECT_EQ(rig.settingsFile(), "150\r\n3\r\n");
  rig.window().ClickReInit();
  EXPECT_EQ(rig.controls().slider1.value, 150);
  EXPECT_EQ(rig.controls().combo1.selected, 3);
  EXPECT_EQ(rig.midi.opened.back(), 1u);
}

struct BadCase {
  const char* name;
  const char* file;
  int32_t slider;    // what the slider holds afterwards
  int32_t selected;  // what the list holds afterwards
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadFiles : public Settings, public ::testing::WithParamInterface<BadCase> {};

// Each bad value is ignored on its own; the start-up completes and the file stays as it is.
TEST_P(BadFiles, IgnoreEachBadValueAndKeepTheFile) {
  const BadCase& c = GetParam();
  rig.settingsFile() = c.file;
  ASSERT_TRUE(rig.Start().ok());
  EXPECT_EQ(rig.controls().slider1.value, c.slider);
  EXPECT_EQ(rig.controls().combo1.selected, c.selected);
  EXPECT_EQ(rig.plugin.midi().handle() != 0, c.selected > 0);
  EXPECT_EQ(rig.settingsFile(), c.file);
  EXPECT_EQ(rig.memory.replaces, 0);
  EXPECT_TRUE(rig.box.shown.empty());
  EXPECT_TRUE(rig.socket.bound);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadFiles,
    ::testing::Values(BadCase{"Empty", "", 300, -1},
                      BadCase{"OneLine", "120\r\n", 120, -1},
                      BadCase{"BlankLines", "\r\n\r\n", 300, -1},
                      BadCase{"SliderNotANumber", "abc\r\n2\r\n", 300, 2},
                      BadCase{"SliderTrailingJunk", "120x\r\n2\r\n", 300, 2},
                      BadCase{"PositionTrailingJunk", "120\r\n2x\r\n", 120, -1},
                      BadCase{"SliderFraction", "120.5\r\n2\r\n", 300, 2},
                      BadCase{"PositionNotANumber", "120\r\nx\r\n", 120, -1},
                      BadCase{"SliderOutside16Bits", "40000\r\n2\r\n", 300, 2},
                      BadCase{"PositionOutside16Bits", "120\r\n70000\r\n", 120, -1},
                      BadCase{"SliderBelow50", "49\r\n2\r\n", 300, 2},
                      BadCase{"SliderAbove300", "301\r\n2\r\n", 300, 2},
                      BadCase{"PositionBeyondTheList", "120\r\n4\r\n", 120, -1},
                      BadCase{"PositionBelowMinusOne", "120\r\n-2\r\n", 120, -1},
                      BadCase{"BothBad", "-5\r\n99\r\n", 300, -1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Settings, BadSliderValueKeepsTheUsersValue) {
  ASSERT_TRUE(rig.Start().ok());
  rig.window().ClickSlider(200);
  rig.settingsFile() = "999\r\n-1\r\n";
  rig.window().ClickReInit();
  EXPECT_EQ(rig.controls().slider1.value, 200);
  EXPECT_EQ(rig.settingsFile(), "999\r\n-1\r\n");
}

TEST_F(Settings, PositionBeyondAShorterListAfterDevicesWentAway) {
  rig.settingsFile() = "300\r\n3\r\n";
  rig.midi.devices.pop_back();
  ASSERT_TRUE(rig.Start().ok());
  EXPECT_EQ(rig.controls().combo1.selected, -1);
  EXPECT_TRUE(rig.midi.opened.empty());
}

TEST_F(Settings, ExistingFileThatCannotBeReadFailsTheHostsInit) {
  rig.settingsFile() = "120\r\n2\r\n";
  rig.memory.failRead = true;
  EXPECT_FALSE(rig.Start().ok());
  EXPECT_TRUE(rig.box.shown.empty());
  EXPECT_EQ(rig.settingsFile(), "120\r\n2\r\n");
}

TEST_F(Settings, FailingSaveKeepsTheOldFileAndTheUsersChange) {
  rig.settingsFile() = "120\r\n2\r\n";
  ASSERT_TRUE(rig.Start().ok());
  rig.memory.failReplace = true;
  rig.window().ClickSlider(150);
  EXPECT_EQ(rig.controls().slider1.value, 150);
  EXPECT_EQ(rig.controls().label4.caption, "max 150 BPM");
  EXPECT_EQ(rig.settingsFile(), "120\r\n2\r\n");
  rig.window().Unload();
  EXPECT_EQ(rig.settingsFile(), "120\r\n2\r\n");
  EXPECT_FALSE(rig.window().loaded());
}

TEST_F(Settings, SaveCfgFileReportsAFailedWrite) {
  ASSERT_TRUE(rig.Start().ok());
  rig.memory.failReplace = true;
  EXPECT_FALSE(rig.window().SaveCfgFile(rig.SettingsPath()).ok());
}


// Values nobody chose never reach the file: what happens to a file that holds 120 and the
// mapper, and what the window shows at the end.
struct KeepCase {
  const char* name;
  void (*run)(Rig& rig);
  const char* file;      // the file's bytes after the run
  int32_t slider;        // the window's values after the run
  int32_t selected;
  size_t boxes;          // "cannot be saved" boxes shown
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class SavedValues : public Settings, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(SavedValues, AreReplacedOnlyByLoadedOrChosenOnes) {
  const KeepCase& c = GetParam();
  rig.settingsFile() = "120\r\n1\r\n";
  c.run(rig);
  EXPECT_EQ(rig.settingsFile(), c.file);
  if (rig.window().loaded()) {
    EXPECT_EQ(rig.controls().slider1.value, c.slider);
    EXPECT_EQ(rig.controls().combo1.selected, c.selected);
  }
  EXPECT_EQ(rig.box.shown.size(), c.boxes);
  for (const ShownBox& b : rig.box.shown) {
    EXPECT_EQ(b.text, "The settings cannot be saved in this folder: C:\\Lights\\Tamboril");
    EXPECT_EQ(b.caption, "Tamboril");
  }
}

void StartAndUnload(Rig& rig) {
  (void)rig.Start();
  rig.window().Unload();
}
// A phase that moves with every datagram keeps the watchdog from restoring anything.
void PhaseStream(Rig& rig, int count) {
  for (int i = 1; i <= count; ++i) {
    ASSERT_TRUE(rig.Receive(osc::Phase(i)));
    rig.clock.Advance(2500);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SavedValues,
    ::testing::Values(
        KeepCase{"HeldPortThenUnload",
                 [](Rig& rig) {
                   rig.socket.portTaken = true;
                   StartAndUnload(rig);
                 },
                 "120\r\n1\r\n", 300, -1, 0},
        KeepCase{"HeldPortThenSliderKeepsTheSavedDevice",
                 [](Rig& rig) {
                   rig.socket.portTaken = true;
                   (void)rig.Start();
                   rig.window().ClickSlider(150);
                   rig.window().Unload();
                 },
                 "150\r\n1\r\n", 150, -1, 0},
        KeepCase{"UnreadableFileThenUnload",
                 [](Rig& rig) {
                   rig.memory.failRead = true;
                   StartAndUnload(rig);
                 },
                 "120\r\n1\r\n", 300, -1, 0},
        KeepCase{"UnreadableFileThenPickKeepsTheFile",
                 [](Rig& rig) {
                   rig.memory.failRead = true;
                   (void)rig.Start();
                   rig.window().PickListEntry(kDevice1Entry);
                 },
                 "120\r\n1\r\n", 300, kDevice1Entry, 1},
        KeepCase{"ReloadedByADatagramAfterAnUnload",
                 [](Rig& rig) {
                   StartAndUnload(rig);
                   rig.settingsFile() = "120\r\n1\r\n";
                   PhaseStream(rig, 8);
                   rig.window().Unload();
                 },
                 "120\r\n1\r\n", 120, kMapperEntry, 0},
        KeepCase{"ReloadedWindowShowsTheSavedValues",
                 [](Rig& rig) {
                   StartAndUnload(rig);
                   PhaseStream(rig, 3);
                 },
                 "120\r\n1\r\n", 120, kMapperEntry, 0},
        KeepCase{"ReloadedWithoutAStartUpLeavesTheFile",
                 [](Rig& rig) {
                   rig.socket.portTaken = true;
                   StartAndUnload(rig);
                   rig.window().EnsureLoaded();
                   rig.window().Unload();
                 },
                 "120\r\n1\r\n", 300, -1, 0},
        KeepCase{"UnsavableChoiceSurvivesTheWatchdogAndIsToldOnce",
                 [](Rig& rig) {
                   (void)rig.Start();
                   rig.memory.failReplace = true;
                   rig.window().ClickSlider(150);
                   rig.window().PickListEntry(kDevice1Entry);
                   rig.clock.Advance(10000);
                   rig.window().ClickReInit();
                   rig.window().Unload();
                 },
                 "120\r\n1\r\n", 150, kDevice1Entry, 1},
        KeepCase{"UnsavableChoiceIsSavedOnceTheFolderTakesIt",
                 [](Rig& rig) {
                   (void)rig.Start();
                   rig.memory.failReplace = true;
                   rig.window().PickListEntry(kDevice0Entry);
                   rig.memory.failReplace = false;
                   rig.clock.Advance(5000);
                   rig.settingsFile() = "200\r\n1\r\n";  // the watchdog loads again
                   rig.clock.Advance(5000);
                 },
                 "200\r\n1\r\n", 200, kMapperEntry, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Settings, WithoutAFileAFailedStartUpStillCreatesItAtUnload) {
  rig.socket.portTaken = true;
  StartAndUnload(rig);
  EXPECT_EQ(rig.settingsFile(), "300\r\n-1\r\n");
}

TEST_F(Settings, ReloadedWindowKeepsTheOpenDeviceAndItsLabel) {
  rig.settingsFile() = "120\r\n2\r\n";
  StartAndUnload(rig);
  const size_t opens = rig.midi.opened.size();
  rig.window().EnsureLoaded();
  EXPECT_EQ(rig.controls().label4.caption, "max 120 BPM");
  EXPECT_EQ(rig.window().gateIntervalMs(), 500u);
  EXPECT_EQ(rig.controls().combo1.items.size(), 4u);
  EXPECT_EQ(rig.midi.opened.size(), opens);
  EXPECT_EQ(rig.plugin.midi().handle(), 4660u);
}

}  // namespace
}  // namespace tamboril::test
