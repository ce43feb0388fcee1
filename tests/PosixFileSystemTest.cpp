// The POSIX file adapter on a real disk: the file contract, what only this adapter does,
// and the whole plug-in's two files.
#include "platform/posix/PosixFileSystem.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/common/TempName.h"
#include "tests/contract/FileSystemContract.h"
#include "tests/fixture/Rig.h"

namespace tamboril::test {
namespace {

namespace fs = std::filesystem;
using posix::PosixFileSystem;

// Owns a fresh folder for as long as the object lives. An empty path means that it could not be
// made, which users have to check before building file names from it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tamboril-files-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so the pattern must be a writable
    // string and is copied only once the call has succeeded.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (path_.empty()) return;
    // A folder a case left read-only must still go.
    for (const auto& e : fs::recursive_directory_iterator(path_, ignored)) {
      // The iterator enters a subfolder only when it moves on, so the mode set here is already in
      // force by then.
      if (e.is_directory(ignored)) ::chmod(e.path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    // The error_code form reports trouble in its argument; an exception leaving a destructor would
    // end the whole test program.
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Keeps a file that cannot be opened (nullopt) apart from one that is there but empty ("").
std::optional<std::string> ContentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted to let tests compare
  // them with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// Permissions mean nothing to root; the refused-access cases say so rather than pass.
std::string AsRootNote() {
  return ::geteuid() == 0 ? "running as root, which every permission lets through" : "";
}

// Gives the shared file contract its real-disk operations. Methods that return text answer "" when
// the job is done and otherwise the reason it was not. The folders live as long as the rig, while
// a Hold undoes its change when the case lets go of it.
class PosixRig final : public contract::FileSystemRig {
 public:
  std::string Adapter() const override { return "PosixFileSystem"; }
  FileSystem& Files() override { return files_; }
  std::string NewFolder() override {
    folders_.push_back(std::make_unique<TempFolder>());
    return folders_.back()->path();
  }
  char Separator() const override { return '/'; }
  std::optional<std::string> Contents(const std::string& path) override { return ContentsOf(path); }
  bool Write(const std::string& path, std::string_view bytes) override {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  }
  std::vector<std::string> Names(const std::string& folder) override { return NamesIn(folder); }
  std::string PlantSymlink(const std::string& link, const std::string& target) override {
    // The system call takes the target first and the new name second, the reverse of this method's
    // parameters; link below does the same.
    return ::symlink(target.c_str(), link.c_str()) == 0 ? "" : "symlink: " + Why();
  }
  std::string PlantHardLink(const std::string& link, const std::string& target) override {
    return ::link(target.c_str(), link.c_str()) == 0 ? "" : "link: " + Why();
  }
  std::string PlantFifo(const std::string& path) override {
    return ::mkfifo(path.c_str(), 0600) == 0 ? "" : "mkfifo: " + Why();
  }
  std::string MakeFolder(const std::string& path) override {
    return ::mkdir(path.c_str(), 0700) == 0 ? "" : "mkdir: " + Why();
  }
  std::string MakeReadOnly(const std::string& folder, std::unique_ptr<Hold>& hold) override {
    if (std::string note = AsRootNote(); !note.empty()) return note;
    // Mode 0500 still lets the owner list and enter the folder but not create, rename or remove
    // names in it. The hold is made only after the change worked, so there is always something to
    // undo.
    if (::chmod(folder.c_str(), 0500) != 0) return "chmod: " + Why();
    hold = std::make_unique<Writable>(folder);
    return "";
  }
  std::string MakeUnreadable(const std::string& path) override {
    if (std::string note = AsRootNote(); !note.empty()) return note;
    // Mode 0200 leaves the owner write access only. No hold is needed, because removing a file
    // depends on the folder's permissions and not on the file's own.
    return ::chmod(path.c_str(), 0200) == 0 ? "" : "chmod: " + Why();
  }
  std::string LimitFileSize(uint64_t bytes, std::unique_ptr<Hold>& hold) override {
    // The limit applies to the whole process, so it must last no longer than the case needs it;
    // dropping the hold lifts it.
    hold = std::make_unique<SizeLimit>(bytes);
    return "";
  }
  std::string Restrict(const std::string& path) override {
    return ::chmod(path.c_str(), 0640) == 0 ? "" : "chmod: " + Why();
  }
  bool Restricted(const std::string& path) override {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link left in place of the file fails the check
    // for a regular file. The mask 07777 takes in the setuid, setgid and sticky bits, so the mode
    // must be 0640 exactly.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0640;
  }
  // Leaves behind what a crash in mid-save would: the replace runs in a child process that kills
  // itself as soon as the temporary is written. SIGKILL cannot be caught, so no clean-up code gets
  // to run.
  std::string KilledReplace(const std::string& path, std::string_view bytes) override {
    const pid_t child = ::fork();
    if (child < 0) return "fork: " + Why();
    if (child == 0) {
      PosixFileSystem dying([](PosixFileSystem::Step step, const std::string&) {
        if (step == PosixFileSystem::Step::TempWritten) ::raise(SIGKILL);
      });
      (void)dying.Replace(path, bytes);
      ::_exit(3);  // the kill did not come
    }
    // Waiting also reaps the child. Its pid then names no process, not even a zombie, by the time
    // a later save comes across the temporary.
    int status = 0;
    ::waitpid(child, &status, 0);
    // WTERMSIG has a meaning only after WIFSIGNALED, hence the order. A child that got as far as
    // _exit(3) ends up in the error text.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "" : "the save was not killed";
  }
  std::string RacingReplaces(const std::string& path, const std::vector<std::string>& contents,
                             int rounds) override {
    // All children are started before the first is waited for, so that their replaces can overlap.
    std::vector<pid_t> children;
    for (const std::string& bytes : contents) {
      const pid_t child = ::fork();
      if (child < 0) return "fork: " + Why();
      // The child uses an adapter of its own, as a separate host would. It must leave through
      // _exit: returning would carry on with the parent's tests in a second process, and exit
      // would flush output buffers copied from the parent.
      if (child == 0) {
        PosixFileSystem own;
        for (int i = 0; i < rounds; ++i) (void)own.Replace(path, bytes);
        ::_exit(0);
      }
      children.push_back(child);
    }
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    return "";
  }

 private:
  // Reads errno, so it has to be called right after the failed call, before anything else can
  // change it.
  static std::string Why() { return std::strerror(errno); }
  struct Writable final : Hold {
    explicit Writable(std::string f) : folder(std::move(f)) {}
    ~Writable() override { ::chmod(folder.c_str(), 0700); }
    std::string folder;
  };
  // A file that grows past the limit fails its write (EFBIG) instead of ending the process.
  struct SizeLimit final : Hold {
    explicit SizeLimit(uint64_t bytes) {
      ::getrlimit(RLIMIT_FSIZE, &saved);
      // Going past the limit raises SIGXFSZ, whose default action ends the process. Ignoring it
      // turns the event into an ordinary write error, and the old handler is kept for the
      // destructor.
      previous = std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit = saved;
      // Only the soft limit moves. A process without privileges may raise that again up to the
      // hard limit, but could never restore a lowered hard limit.
      limit.rlim_cur = static_cast<rlim_t>(bytes);
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first: with the signal's handler restored before it, a large write in
    // between could still end the process.
    ~SizeLimit() override {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, previous);
    }
    rlimit saved{};
    void (*previous)(int) = nullptr;
  };
  PosixFileSystem files_;
  // Held by pointer because TempFolder has a destructor but no move: when the vector grew, it
  // would copy the folders, and destroying the old copies would delete them from the disk.
  std::vector<std::unique_ptr<TempFolder>> folders_;
};

class FileSystemContract : public ::testing::TestWithParam<contract::FileSystemCase> {};

TEST_P(FileSystemContract, Holds) {
  PosixRig rig;
  contract::Checks checks;
  GetParam().run(rig, checks);
  // Failures are reported first, and a skip counts only when there are none, so a case that both
  // failed and skipped a part still shows as failed. Only the first reason for skipping is given.
  for (const std::string& failure : checks.failures()) ADD_FAILURE() << failure;
  if (checks.failures().empty() && !checks.skipped().empty()) {
    GTEST_SKIP() << checks.skipped().front();
  }
}

INSTANTIATE_TEST_SUITE_P(PosixFileSystem, FileSystemContract,
                         ::testing::ValuesIn(contract::kFileSystemCases),
                         [](const auto& test) { return std::string(test.param.name); });

// What only this adapter promises: the temporary's name and who may remove one.
class PosixFiles : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test builds paths from an
  // empty folder name.
  void SetUp() override { ASSERT_FALSE(temp.path().empty()); }
  TempFolder temp;
};

TEST_F(PosixFiles, LinkPlantedAtTheChosenTemporaryNameIsNotFollowed) {
  const std::string victim = temp.File("victim");
  std::ofstream(victim, std::ios::binary) << "not ours";
  int named = 0;
  // A local user who guesses the name exactly when it is chosen still loses: the open is
  // exclusive and a fresh name is taken.
  PosixFileSystem files([&](PosixFileSystem::Step step, const std::string& tempPath) {
    // The step is tested first, so named counts only chosen names. The link is planted at the
    // first of them and the second is left free.
    if (step == PosixFileSystem::Step::TempNamed && named++ == 0) {
      ASSERT_EQ(::symlink(victim.c_str(), tempPath.c_str()), 0);
    }
  });
  ASSERT_TRUE(files.Replace(temp.File("options.Tamboril"), "300\r\n-1\r\n").ok());
  // Two names mean that the first open was refused because of the link and the save tried again.
  // The folder then holds three entries: the victim, the planted link and the saved file.
  EXPECT_EQ(named, 2);
  EXPECT_EQ(ContentsOf(victim), "not ours");
  EXPECT_EQ(ContentsOf(temp.File("options.Tamboril")), "300\r\n-1\r\n");
  EXPECT_EQ(NamesIn(temp.path()).size(), 3u) << "the planted link stays, the temporary does not";
}

// Two temporaries lie in the folder, one from a killed process and one bearing the pid of a
// running one. The next save removes the first and keeps the second.
TEST_F(PosixFiles, TemporaryOfALiveProcessIsLeftAlone) {
  PosixRig rig;
  const std::string path = temp.File("options.Tamboril");
  ASSERT_EQ(rig.KilledReplace(path, "1\r\n1\r\n"), "");
  const std::vector<std::string> leftover = NamesIn(temp.path());
  ASSERT_EQ(leftover.size(), 1u);
  long pid = 0;
  // Makes sure that the leftover really is a temporary by the adapter's own rule; otherwise its
  // later removal would prove nothing.
  ASSERT_TRUE(PosixFileSystem::IsTempOf(leftover[0], "options.Tamboril", pid));
  // The same name but the parent's pid: the parent is alive, as another host saving is.
  const std::string live = temp.File("options.Tamboril." + std::to_string(::getppid()) +
                                     ".0123456789abcdef.tmp");
  std::ofstream(live, std::ios::binary) << "in progress";
  PosixFileSystem files;
  ASSERT_TRUE(files.Replace(path, "300\r\n-1\r\n").ok());
  EXPECT_EQ(NamesIn(temp.path()),
            (std::vector<std::string>{"options.Tamboril", fs::path(live).filename().string()}));
}

struct TempNameCase {
  const char* name;
  bool temp;
};
class TempNames : public ::testing::TestWithParam<TempNameCase> {};
TEST_P(TempNames, AreRecognisedExactly) {
  long pid = 0;
  EXPECT_EQ(PosixFileSystem::IsTempOf(GetParam().name, "options.Tamboril", pid), GetParam().temp);
}
// A temporary is the target's full name, a positive pid, sixteen lower-case hex digits and .tmp,
// with nothing after it. The refused names each break one part of that: capitals, fifteen digits,
// no pid, pid 0, another file's name or a trailing letter. The index in the test name keeps the
// names unique.
INSTANTIATE_TEST_SUITE_P(
    PosixFiles, TempNames,
    ::testing::Values(TempNameCase{"options.Tamboril.42.0123456789abcdef.tmp", true},
                      TempNameCase{"options.Tamboril.new", false},
                      TempNameCase{"options.Tamboril", false},
                      TempNameCase{"options.Tamboril.42.0123456789ABCDEF.tmp", false},
                      TempNameCase{"options.Tamboril.42.0123456789abcde.tmp", false},
                      TempNameCase{"options.Tamboril..0123456789abcdef.tmp", false},
                      TempNameCase{"options.Tamboril.0.0123456789abcdef.tmp", false},
                      TempNameCase{"handles.log.42.0123456789abcdef.tmp", false},
                      TempNameCase{"options.Tamboril.42.0123456789abcdef.tmpx", false}),
    [](const auto& p) { return std::to_string(p.index) + (p.param.temp ? "_Temp" : "_NotTemp"); });

// The temporary's suffix as both adapters write and recognise it, in the POSIX adapter's
// bytes and the Windows adapter's wide characters alike.
TEST(TempName, SuffixIsWrittenAndRecognisedInBothWidths) {
  // Zero shows that the number is padded to sixteen digits, and ~0 is the largest value that has
  // to fit.
  const std::pair<uint64_t, const char*> written[] = {
      {0x0123456789abcdefull, ".0123456789abcdef.tmp"},
      {0, ".0000000000000000.tmp"},
      {~0ull, ".ffffffffffffffff.tmp"},
  };
  for (const auto& [random, text] : written) {
    const std::string narrow = temp_name::Suffix<char>(random);
    const std::wstring wide = temp_name::Suffix<wchar_t>(random);
    EXPECT_EQ(narrow, text);
    // Widening character by character is enough for the comparison, since the suffix is plain
    // ASCII.
    EXPECT_EQ(wide, std::wstring(narrow.begin(), narrow.end()));
    EXPECT_TRUE(temp_name::IsSuffix<char>(narrow)) << text;
    EXPECT_TRUE(temp_name::IsSuffix<wchar_t>(wide)) << text;
  }
  for (const std::wstring_view other : {L".0123456789ABCDEF.tmp", L".0123456789abcde.tmp",
                                        L".0123456789abcdef0.tmp", L"0123456789abcdef.tmp",
                                        L".0123456789abcdef.tmpx", L".0123456789abcdef.TMP", L""}) {
    EXPECT_FALSE(temp_name::IsSuffix(other)) << std::string(other.begin(), other.end());
  }
}

// The whole plug-in on the real disk.
class PosixFilesPlugin : public PosixFiles {
 protected:
  void SetUp() override {
    PosixFiles::SetUp();
    // The plug-in learns its folder from the clock double, so this must be set before Start, or
    // the two files would not land in the scratch folder.
    rig.clock.pluginFolder = temp.path();
    rig.clock.pathSeparator = '/';
  }
  // Declared ahead of the rig, which takes its address: members are built in this order and
  // destroyed in reverse, so the adapter outlives its user.
  PosixFileSystem files;
  Rig rig{&files};
};

// Picking the device saves the choice and logs handle 4660. ReInit opens it again as 4661, and the
// log grows by a line instead of being replaced. The final listing shows that no temporary is left
// over.
TEST_F(PosixFilesPlugin, UserChoiceAndHandleLogReachTheDisk) {
  ASSERT_TRUE(rig.Start().ok());
  rig.window().PickListEntry(kDevice0Entry);
  EXPECT_EQ(ContentsOf(temp.File("options.Tamboril")), "300\r\n2\r\n");
  EXPECT_EQ(ContentsOf(temp.File("handles.log")), "12-23-2025 05:34:10 New Midi-handle 4660\r\n");
  rig.window().ClickReInit();
  EXPECT_EQ(ContentsOf(temp.File("handles.log")),
            "12-23-2025 05:34:10 New Midi-handle 4660\r\n"
            "12-23-2025 05:34:10 New Midi-handle 4661\r\n");
  EXPECT_EQ(NamesIn(temp.path()), (std::vector<std::string>{"handles.log", "options.Tamboril"}));
}

TEST_F(PosixFilesPlugin, UnloadCreatesTheFileAndTheNextStartRestoresIt) {
  ASSERT_TRUE(rig.Start().ok());
  // Starting without a settings file does not create one; the unload writes it with the values in
  // force, 300 and -1.
  EXPECT_FALSE(fs::exists(temp.File("options.Tamboril")));
  rig.window().Unload();
  EXPECT_EQ(ContentsOf(temp.File("options.Tamboril")), "300\r\n-1\r\n");
  // The unnamed stream closes at the end of the statement, so the new contents are on file before
  // ReInit reads them back as slider 120 and entry 3.
  std::ofstream(temp.File("options.Tamboril"), std::ios::binary) << "120\r\n3\r\n";
  rig.window().ClickReInit();
  EXPECT_EQ(rig.controls().slider1.value, 120);
  EXPECT_EQ(rig.controls().combo1.selected, 3);
}

// A folder cannot be opened as a log file, so the write of the handle fails. The device must stay
// open under handle 4660 all the same.
TEST_F(PosixFilesPlugin, UnwritableLogLeavesTheDeviceOpen) {
  fs::create_directory(temp.File("handles.log"));  // a folder where the log should be
  ASSERT_TRUE(rig.Start().ok());
  rig.window().PickListEntry(kDevice0Entry);
  EXPECT_EQ(rig.plugin.midi().handle(), 4660u);
}

}  // namespace
}  // namespace tamboril::test

// Root passes every permission check, so the cases of refused access run as nobody when
// they can; the scratch folders live in the shared temporary folder, which nobody may use.
int main(int argc, char** argv) {
  // This runs before any test makes a folder, so the folders belong to the user that the tests run
  // as. The user id is given up last, because without root the process could no longer change its
  // groups. If the process stays root, AsRootNote makes the refused-access cases report why they
  // are skipped.
  if (::geteuid() == 0) {
    if (const passwd* nobody = ::getpwnam("nobody")) {
      (void)!::setgroups(0, nullptr);
      (void)!::setgid(nobody->pw_gid);
      (void)!::setuid(nobody->pw_uid);
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
