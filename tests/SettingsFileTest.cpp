// The settings file as a unit: its text, read and written through the file-system double.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "settings/SettingsFile.h"
#include "tests/doubles/MemoryFileSystem.h"

namespace tamboril::test {
namespace {

using namespace std::string_literals;

struct ParseCase {
  const char* name;
  std::string text;
  std::optional<int16_t> slider;
  std::optional<int16_t> position;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, ReadsTwoDecimalLinesAndDropsWhatIsNoInt16) {
  const SavedSettings s = ParseSettings(GetParam().text);
  EXPECT_EQ(s.slider, GetParam().slider);
  EXPECT_EQ(s.listPosition, GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsFile, Parse,
    ::testing::Values(ParseCase{"CrLf", "120\r\n2\r\n", 120, 2},
                      ParseCase{"Lf", "120\n2\n", 120, 2},
                      ParseCase{"Cr", "120\r2\r", 120, 2},
                      ParseCase{"NoFinalEnd", "120\r\n-1", 120, -1},
                      ParseCase{"OneLine", "120\r\n", 120, std::nullopt},
                      ParseCase{"Empty", "", std::nullopt, std::nullopt},
                      ParseCase{"EmptyFirstLine", "\r\n2\r\n", std::nullopt, 2},
                      ParseCase{"NotANumber", "abc\r\n2x\r\n", std::nullopt, std::nullopt},
                      ParseCase{"PlusSignOrSpaces", "+120\r\n 2\r\n", std::nullopt, std::nullopt},
                      ParseCase{"Beyond16Bits", "32768\r\n-32769\r\n", std::nullopt, std::nullopt},
                      ParseCase{"Int16Limits", "32767\r\n-32768\r\n", 32767, -32768},
                      ParseCase{"NulInside", "12\0\r\n2\r\n"s, std::nullopt, 2},
                      ParseCase{"ReadsOnlyThe4KiBStart", std::string(4096, '1') + "\r\n2\r\n",
                                std::nullopt, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SettingsFile, WritesTwoLinesEndedByCrLf) {
  EXPECT_EQ(FormatSettings(300, 2), "300\r\n2\r\n");
  EXPECT_EQ(FormatSettings(50, -1), "50\r\n-1\r\n");
  const SavedSettings back = ParseSettings(FormatSettings(123, 7));
  EXPECT_EQ(back.slider, 123);
  EXPECT_EQ(back.listPosition, 7);
}

TEST(SettingsFile, MissingFileHoldsNothingAndIsNoFailure) {
  MemoryFileSystem files;
  SavedSettings s{120, 2};
  EXPECT_TRUE(LoadCfgFile(files, "C:\\x\\options.Tamboril", s).ok());
  EXPECT_FALSE(s.slider);
  EXPECT_FALSE(s.listPosition);
  EXPECT_EQ(files.reads, 0);
}

TEST(SettingsFile, UnreadableFileFailsWithTheFileSystemsFailure) {
  MemoryFileSystem files;
  files.files["f"] = "120\r\n2\r\n";
  files.failRead = true;
  SavedSettings s;
  const Status status = LoadCfgFile(files, "f", s);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.failure().origin, "MemoryFileSystem::Read");
}

TEST(SettingsFile, FailedSaveKeepsTheOldFile) {
  MemoryFileSystem files;
  files.files["f"] = "120\r\n2\r\n";
  files.failReplace = true;
  EXPECT_FALSE(SaveCfgFile(files, "f", 300, -1).ok());
  EXPECT_EQ(files.files["f"], "120\r\n2\r\n");
  files.failReplace = false;
  EXPECT_TRUE(SaveCfgFile(files, "f", 300, -1).ok());
  EXPECT_EQ(files.files["f"], "300\r\n-1\r\n");
}

}  // namespace
}  // namespace tamboril::test
