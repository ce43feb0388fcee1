// The settings record on its own: which values a restore applies and which a save may write.
#include "settings/SettingsRecord.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace tamboril::test {
namespace {

const SavedSettings kFile{120, 2};

struct RestoreCase {
  const char* name;
  void (*before)(SettingsRecord& r);  // what happened before the refill of the list
  int32_t selectedAtRefill;
  std::optional<int16_t> slider;  // what the restore applies of kFile
  std::optional<int16_t> position;
};
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RecordRestores : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RecordRestores, ApplyTheFileUnlessAChoiceIsUnsaved) {
  const RestoreCase& c = GetParam();
  SettingsRecord r;
  c.before(r);
  r.ListRefilling(c.selectedAtRefill);
  const SavedSettings apply = r.Restoring(kFile);
  EXPECT_EQ(apply.slider, c.slider);
  EXPECT_EQ(apply.listPosition, c.position);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsRecord, RecordRestores,
    ::testing::Values(
        RestoreCase{"NothingChosen", [](SettingsRecord&) {}, -1, 120, 2},
        RestoreCase{"ChoicesSaved",
                    [](SettingsRecord& r) {
                      r.SliderChosen();
                      r.ListChosen();
                      r.Saved();
                    },
                    3, 120, 2},
        RestoreCase{"SliderUnsaved", [](SettingsRecord& r) { r.SliderChosen(); }, -1,
                    std::nullopt, 2},
        RestoreCase{"ListUnsaved", [](SettingsRecord& r) { r.ListChosen(); }, 3, 120, 3},
        // One unsaved choice keeps every value the window knows, the loaded ones too.
        RestoreCase{"LoadedSliderWithAnUnsavedPick",
                    [](SettingsRecord& r) {
                      r.Restored(true);
                      r.ListChosen();
                    },
                    0, std::nullopt, 0},
        // A pick that the file never took is held through every later start-up.
        RestoreCase{"UnsavedPickThroughAnUnreadableFile",
                    [](SettingsRecord& r) {
                      r.ListChosen();
                      r.ListRefilling(3);
                      (void)r.Restoring(SavedSettings{});
                      r.Restored(false);
                      r.SliderChosen();
                    },
                    3, std::nullopt, 3}),
    [](const auto& p) { return std::string(p.param.name); });

// Only values loaded from the file or chosen since may replace the file's.
TEST(SettingsRecord, SavesAsKnownOnlyWhatWasLoadedOrChosen) {
  SettingsRecord r;
  WindowSettings s = r.ToSave(300, -1);
  EXPECT_FALSE(s.sliderKnown);
  EXPECT_FALSE(s.listKnown);

  r.ListRefilling(-1);
  (void)r.Restoring(SavedSettings{});
  r.Restored(false);  // an unreadable file gives the window nothing known
  s = r.ToSave(300, -1);
  EXPECT_FALSE(s.sliderKnown);
  EXPECT_FALSE(s.listKnown);

  r.ListRefilling(-1);
  (void)r.Restoring(kFile);
  r.Restored(true);
  s = r.ToSave(120, 2);
  EXPECT_EQ(s.slider, 120);
  EXPECT_EQ(s.listPosition, 2);
  EXPECT_TRUE(s.sliderKnown);
  EXPECT_TRUE(s.listKnown);

  // The refill's empty selection is nobody's until the restore after it.
  r.ListRefilling(2);
  EXPECT_TRUE(r.ToSave(120, -1).sliderKnown);
  EXPECT_FALSE(r.ToSave(120, -1).listKnown);
}

TEST(SettingsRecord, UnsavedListChoiceStaysKnownThroughAnUnreadableFile) {
  SettingsRecord r;
  r.ListChosen();
  r.ListRefilling(3);
  EXPECT_EQ(r.Restoring(SavedSettings{}).listPosition, 3);
  r.Restored(false);
  EXPECT_TRUE(r.ToSave(300, 3).listKnown);
  EXPECT_FALSE(r.ToSave(300, 3).sliderKnown);
  EXPECT_TRUE(r.unsaved());
}

// The restore's decision holds even if a save runs while it applies the values (a box shown
// as the device opens lets the window's close through).
TEST(SettingsRecord, SaveDuringARestoreDoesNotChangeWhatItKeeps) {
  SettingsRecord r;
  r.ListChosen();
  r.ListRefilling(3);
  EXPECT_EQ(r.Restoring(SavedSettings{}).listPosition, 3);
  r.Saved();
  r.Restored(false);
  EXPECT_TRUE(r.ToSave(300, 3).listKnown);
  EXPECT_FALSE(r.unsaved());
}

TEST(SettingsRecord, TellsAnUnsavedChoiceOnceInItsLife) {
  SettingsRecord r;
  EXPECT_FALSE(r.TellUnsaved()) << "nothing chosen, nothing to tell";
  r.SliderChosen();
  EXPECT_TRUE(r.unsaved());
  EXPECT_TRUE(r.TellUnsaved());
  EXPECT_FALSE(r.TellUnsaved());
  r.Saved();
  EXPECT_FALSE(r.unsaved());
  r.ListChosen();
  EXPECT_FALSE(r.TellUnsaved());
}

}  // namespace
}  // namespace tamboril::test
