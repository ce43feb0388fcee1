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

// The Link source's lines: absent while its choices are the defaults, so that the file of
// today stays as it is; after the two lines when not, so that an older build reads its two.
TEST(SettingsFileLink, WritesItsLinesOnlyWhenAChoiceIsNotTheDefault) {
  EXPECT_EQ(FormatSettings(300, 2, LinkSettings{}), "300\r\n2\r\n");
  EXPECT_EQ(FormatSettings(120, 1, LinkSettings{true, 20, false}), "120\r\n1\r\n1\r\n20\r\n0\r\n");
  EXPECT_EQ(FormatSettings(120, 1, LinkSettings{false, -100, true}),
            "120\r\n1\r\n0\r\n-100\r\n1\r\n");
  const SavedSettings back = ParseSettings(FormatSettings(120, 1, LinkSettings{true, 250, true}));
  EXPECT_EQ(back.slider, 120) << "what an older build reads";
  EXPECT_EQ(back.listPosition, 1);
  EXPECT_EQ(back.link, (LinkSettings{true, 250, true}));
}

TEST(SettingsFileLink, ReadsEachLineOrItsDefault) {
  struct Case {
    const char* name;
    std::string text;
    LinkSettings link;
  };
  const Case cases[] = {
      {"two lines: the source is off", "300\r\n2\r\n", {}},
      {"all three", "300\r\n2\r\n1\r\n-40\r\n1\r\n", {true, -40, true}},
      {"LF only, no last line end", "300\n2\n1\n15", {true, 15, false}},
      {"out of range", "300\r\n2\r\n2\r\n251\r\n-1\r\n", {}},
      {"not numbers", "300\r\n2\r\non\r\n1e3\r\nyes\r\n", {}},
      {"one bad among good", "300\r\n2\r\n1\r\n999999\r\n1\r\n", {true, 0, true}},
  };
  for (const Case& c : cases) {
    const SavedSettings s = ParseSettings(c.text);
    ASSERT_TRUE(s.link) << c.name;
    EXPECT_EQ(*s.link, c.link) << c.name;
  }
}

TEST(SettingsFileLink, ASaveKeepsTheFilesLinkLinesUnlessTheyAreKnown) {
  MemoryFileSystem files;
  files.files["f"] = "120\r\n2\r\n1\r\n30\r\n0\r\n";
  // The slider is known, the Link choices not (the file could not be read at the start-up).
  ASSERT_TRUE(SaveWindowSettings(files, "f", WindowSettings{200, true, 2, true}).ok());
  EXPECT_EQ(files.files["f"], "200\r\n2\r\n1\r\n30\r\n0\r\n");
  // Known and back at the defaults: the file is the two lines of old again.
  ASSERT_TRUE(SaveWindowSettings(files, "f", WindowSettings{200, true, 2, true, LinkSettings{}}).ok());
  EXPECT_EQ(files.files["f"], "200\r\n2\r\n");
  // Only the Link choice known: the two values stay the file's.
  ASSERT_TRUE(
      SaveWindowSettings(files, "f", WindowSettings{300, false, -1, false, LinkSettings{true, 0, false}})
          .ok());
  EXPECT_EQ(files.files["f"], "200\r\n2\r\n1\r\n0\r\n0\r\n");
}

}  // namespace
}  // namespace tamboril::test
