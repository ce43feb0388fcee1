// The real file system on a temporary folder: the exact bytes that reach the disk.
#include "platform/stdfs/StdFileSystem.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/fixture/Rig.h"

namespace tamboril::test {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tamboril-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class StdFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp.path().empty()); }
  TempFolder temp;
  StdFileSystem files;
};
using StdFileSystemFiles = StdFileSystemTest;

TEST_F(StdFileSystemFiles, ReplaceWritesTheExactBytesAndLeavesNothingElse) {
  const std::string path = temp.File("options.Tamboril");
  ASSERT_TRUE(files.Replace(path, "300\r\n-1\r\n").ok());
  EXPECT_EQ(Contents(path), "300\r\n-1\r\n");
  ASSERT_TRUE(files.Replace(path, "50\r\n0\r\n").ok());
  EXPECT_EQ(Contents(path), "50\r\n0\r\n");
  EXPECT_EQ(Names(temp.path()), (std::vector<std::string>{"options.Tamboril"}));
}

// While alive, no file of this process can grow: every write fails (EFBIG), whoever runs
// the tests and whatever the adapter names its files.
class NoFileGrowth {
 public:
  NoFileGrowth() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoFileGrowth() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int) = nullptr;
};

TEST_F(StdFileSystemFiles, FailedReplaceKeepsTheOldFile) {
  const std::string path = temp.File("options.Tamboril");
  Write(path, "120\r\n2\r\n");
  Status s = Status::Ok();
  {
    NoFileGrowth guard;
    s = files.Replace(path, "300\r\n-1\r\n");
  }
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(Contents(path), "120\r\n2\r\n");
  EXPECT_EQ(Names(temp.path()), (std::vector<std::string>{"options.Tamboril"}));
}

TEST_F(StdFileSystemFiles, FailedAppendLeavesTheFileAsItWas) {
  const std::string path = temp.File("handles.log");
  Write(path, "a\r\n");
  Status s = Status::Ok();
  {
    NoFileGrowth guard;
    s = files.Append(path, "b\r\n");
  }
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(Contents(path), "a\r\n");
}

TEST_F(StdFileSystemFiles, ReplaceIntoAMissingFolderFails) {
  EXPECT_FALSE(files.Replace(temp.File("missing/options.Tamboril"), "1\r\n").ok());
}

TEST_F(StdFileSystemFiles, AppendCreatesTheFileThenAddsAtItsEnd) {
  const std::string path = temp.File("handles.log");
  ASSERT_TRUE(files.Append(path, "a\r\n").ok());
  ASSERT_TRUE(files.Append(path, "b\r\n").ok());
  EXPECT_EQ(Contents(path), "a\r\nb\r\n");
}

TEST_F(StdFileSystemFiles, AppendIntoAMissingFolderFails) {
  EXPECT_FALSE(files.Append(temp.File("missing/handles.log"), "a\r\n").ok());
}

TEST_F(StdFileSystemFiles, ReadTakesAtMostTheLimit) {
  const std::string path = temp.File("big");
  Write(path, std::string(1000, '7'));
  std::string out;
  ASSERT_TRUE(files.Read(path, 16, out).ok());
  EXPECT_EQ(out, std::string(16, '7'));
  ASSERT_TRUE(files.Read(path, 5000, out).ok());
  EXPECT_EQ(out.size(), 1000u);
}

TEST_F(StdFileSystemFiles, ReadOfAMissingFileFailsAndExistsSaysSo) {
  std::string out;
  EXPECT_FALSE(files.Exists(temp.File("none")));
  EXPECT_FALSE(files.Read(temp.File("none"), 16, out).ok());
  Write(temp.File("some"), "");
  EXPECT_TRUE(files.Exists(temp.File("some")));
}

// The whole plug-in on the real file system.
class StdFileSystemPlugin : public StdFileSystemTest {
 protected:
  void SetUp() override {
    StdFileSystemTest::SetUp();
    rig.clock.pluginFolder = temp.path().string();
    rig.clock.pathSeparator = '/';
  }
  Rig rig{&files};
};

TEST_F(StdFileSystemPlugin, UserChoiceAndHandleLogReachTheDisk) {
  ASSERT_TRUE(rig.Start().ok());
  rig.window().PickListEntry(kDevice0Entry);
  EXPECT_EQ(Contents(temp.File("options.Tamboril")), "300\r\n2\r\n");
  EXPECT_EQ(Contents(temp.File("handles.log")), "12-23-2025 05:34:10 New Midi-handle 4660\r\n");
  rig.window().ClickReInit();
  EXPECT_EQ(Contents(temp.File("handles.log")),
            "12-23-2025 05:34:10 New Midi-handle 4660\r\n"
            "12-23-2025 05:34:10 New Midi-handle 4661\r\n");
  EXPECT_EQ(Names(temp.path()), (std::vector<std::string>{"handles.log", "options.Tamboril"}));
}

TEST_F(StdFileSystemPlugin, UnloadWritesTheSettingsFile) {
  ASSERT_TRUE(rig.Start().ok());
  EXPECT_FALSE(fs::exists(temp.File("options.Tamboril")));
  rig.window().Unload();
  EXPECT_EQ(Contents(temp.File("options.Tamboril")), "300\r\n-1\r\n");
}

TEST_F(StdFileSystemPlugin, SavedFileIsRestoredAtTheNextStart) {
  Write(temp.File("options.Tamboril"), "120\r\n3\r\n");
  ASSERT_TRUE(rig.Start().ok());
  EXPECT_EQ(rig.controls().slider1.value, 120);
  EXPECT_EQ(rig.controls().combo1.selected, 3);
  EXPECT_EQ(rig.midi.opened, (std::vector<uint32_t>{1}));
}

TEST_F(StdFileSystemPlugin, UnwritableLogLeavesTheDeviceOpen) {
  fs::create_directory(temp.File("handles.log"));  // a folder where the log should be
  ASSERT_TRUE(rig.Start().ok());
  rig.window().PickListEntry(kDevice0Entry);
  EXPECT_EQ(rig.plugin.midi().handle(), 4660u);
}

}  // namespace
}  // namespace tamboril::test
