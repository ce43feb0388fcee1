#pragma once
// What every FileSystem adapter must do, written once and run against each of them:
// natively under gtest and under Wine by tamboril-wintest.exe. Plain C++ over the port and a
// small rig that each platform supplies. The plug-in writes two files in a folder that other
// programs and users share: the settings file (Replace) and the handle log (Append). The
// adapter must never write through a name it did not create itself, never leave a name of
// its own behind, never block on a file that is not a regular one, and never leave a file
// half written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/System.h"
#include "tests/contract/Checks.h"

namespace tamboril::contract {

// What a platform lends the contract. Each setup step returns "" when it was done, or why it
// cannot be done on this system: the case is then skipped with that note.
class FileSystemRig {
 public:
  // Undoes what it stands for when it goes.
  class Hold {
   public:
    virtual ~Hold() = default;
  };

  virtual ~FileSystemRig() = default;
  // The adapter's name as its failures give it: "PosixFileSystem" in "PosixFileSystem::Read".
  virtual std::string Adapter() const = 0;
  // The adapter under test; it lives as long as the rig.
  virtual FileSystem& Files() = 0;
  // A new empty folder for one case, removed with the rig; no trailing separator.
  virtual std::string NewFolder() = 0;
  virtual char Separator() const = 0;

  // The system's own view, bypassing the adapter.
  virtual std::optional<std::string> Contents(const std::string& path) = 0;
  virtual bool Write(const std::string& path, std::string_view bytes) = 0;
  // The names in `folder`, sorted.
  virtual std::vector<std::string> Names(const std::string& folder) = 0;

  // Plant what a hostile local user could: a symbolic link or a hard link at `link`.
  virtual std::string PlantSymlink(const std::string& link, const std::string& target) = 0;
  virtual std::string PlantHardLink(const std::string& link, const std::string& target) = 0;
  // A named pipe at `path`: opening it for reading or writing blocks until a peer comes.
  virtual std::string PlantFifo(const std::string& path) = 0;
  virtual std::string MakeFolder(const std::string& path) = 0;
  // While `hold` lives, nothing can be created, renamed or removed in `folder`.
  virtual std::string MakeReadOnly(const std::string& folder, std::unique_ptr<Hold>& hold) = 0;
  // This process may no longer read `path`.
  virtual std::string MakeUnreadable(const std::string& path) = 0;
  // While `hold` lives, no file grows past `bytes` bytes: a disk that fills up mid-write.
  virtual std::string LimitFileSize(uint64_t bytes, std::unique_ptr<Hold>& hold) = 0;
  // Gives `path` permissions other than the ones a new file gets; Restricted says whether
  // `path` still has them.
  virtual std::string Restrict(const std::string& path) = 0;
  virtual bool Restricted(const std::string& path) = 0;
  // Runs Replace(path, bytes) in another process that is killed after the temporary file is
  // written whole and before it takes the file's name: what a save cut short leaves.
  virtual std::string KilledReplace(const std::string& path, std::string_view bytes) = 0;
  // Runs Replace(path, contents[i]) `rounds` times in process i, all processes at once, and
  // waits for every one of them.
  virtual std::string RacingReplaces(const std::string& path,
                                     const std::vector<std::string>& contents, int rounds) = 0;
};

namespace files {

inline std::string In(FileSystemRig& rig, const std::string& folder, std::string_view name) {
  return folder + rig.Separator() + std::string(name);
}

inline std::string Shown(const std::optional<std::string>& bytes) {
  return bytes ? "\"" + *bytes + "\"" : std::string("(no file)");
}

// A setup step that could not be done skips the case; true when it was done.
inline bool Ready(Checks& check, const std::string& note) {
  if (note.empty()) return true;
  check.Skip(note);
  return false;
}

inline void HasExactly(Checks& check, FileSystemRig& rig, const std::string& path,
                       const std::optional<std::string>& bytes, const std::string& after) {
  const std::optional<std::string> got = rig.Contents(path);
  check(got == bytes, after + ": " + path + " holds " + Shown(got) + ", not " + Shown(bytes));
}

inline void NamesAre(Checks& check, FileSystemRig& rig, const std::string& folder,
                     std::vector<std::string> names, const std::string& after) {
  std::sort(names.begin(), names.end());
  const std::vector<std::string> got = rig.Names(folder);
  std::string listed;
  for (const std::string& n : got) listed += " " + n;
  check(got == names, after + ": the folder holds" + (listed.empty() ? " nothing" : listed));
}

inline void FailsFrom(Checks& check, FileSystemRig& rig, const Status& s, const char* call,
                      const std::string& what) {
  const std::string origin = rig.Adapter() + "::" + call;
  check(!s.ok(), what + " must fail");
  if (!s.ok()) check(s.Describe().find(origin) != std::string::npos,
                     what + ": the failure names " + origin + ": " + s.Describe());
}

inline constexpr std::string_view kSettings = "options.Tamboril";
inline constexpr std::string_view kLog = "handles.log";
inline constexpr std::string_view kOld = "120\r\n2\r\n";
inline constexpr std::string_view kNew = "300\r\n-1\r\n";
inline constexpr std::string_view kVictim = "not the plug-in's\r\n";

}  // namespace files

struct FileSystemCase {
  const char* name;
  void (*run)(FileSystemRig& rig, Checks& check);
};

inline void ReplaceWritesTheExactBytesAndLeavesNoOtherName(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string path = In(rig, folder, kSettings);
  check(rig.Files().Replace(path, kNew).ok(), "Replace creates a missing file");
  HasExactly(check, rig, path, std::string(kNew), "after the first Replace");
  check(rig.Files().Replace(path, "50\r\n0\r\n").ok(), "Replace replaces a file");
  HasExactly(check, rig, path, std::string("50\r\n0\r\n"), "after the second Replace");
  check(rig.Files().Replace(path, "").ok(), "Replace with no bytes");
  HasExactly(check, rig, path, std::string(), "after an empty Replace");
  NamesAre(check, rig, folder, {std::string(kSettings)}, "after three Replaces");
}

inline void ReadTakesAtMostTheLimitAndExistsSaysWhatIsThere(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string path = In(rig, folder, "big");
  check(rig.Write(path, std::string(1000, '7')), "rig writes the file");
  std::string out;
  check(rig.Files().Read(path, 16, out).ok() && out == std::string(16, '7'),
        "Read stops at its limit");
  check(rig.Files().Read(path, 5000, out).ok() && out.size() == 1000,
        "Read below the limit reads the whole file");
  check(rig.Files().Exists(path), "Exists sees a file");
  check(!rig.Files().Exists(In(rig, folder, "none")), "Exists sees no missing file");
  FailsFrom(check, rig, rig.Files().Read(In(rig, folder, "none"), 16, out), "Read",
            "Read of a missing file");
}

// The handle log is trimmed from its newest end, however large an older version let it grow.
inline void ReadTailTakesTheLastBytes(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string path = In(rig, folder, "big");
  std::string bytes;
  for (int i = 0; bytes.size() < 100000; ++i) bytes += std::to_string(i) + "\r\n";
  check(rig.Write(path, bytes), "rig writes the file");
  std::string out;
  check(rig.Files().ReadTail(path, 16, out).ok() && out == bytes.substr(bytes.size() - 16),
        "ReadTail takes the last bytes: " + out);
  check(rig.Files().ReadTail(path, bytes.size(), out).ok() && out == bytes,
        "ReadTail of exactly the file's size reads all of it");
  check(rig.Files().ReadTail(path, bytes.size() + 5000, out).ok() && out == bytes,
        "ReadTail beyond the file's size reads all of it");
  check(rig.Files().ReadTail(path, 0, out).ok() && out.empty(), "ReadTail of no bytes");
  const std::string empty = In(rig, folder, "empty");
  check(rig.Write(empty, ""), "rig writes an empty file");
  check(rig.Files().ReadTail(empty, 16, out).ok() && out.empty(), "ReadTail of an empty file");
  FailsFrom(check, rig, rig.Files().ReadTail(In(rig, folder, "none"), 16, out), "ReadTail",
            "ReadTail of a missing file");
}

inline void MissingFolderFailsEveryWrite(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string missing = In(rig, folder, "missing");
  FailsFrom(check, rig, rig.Files().Replace(In(rig, missing, kSettings), kNew), "Replace",
            "Replace into a missing folder");
  FailsFrom(check, rig, rig.Files().Append(In(rig, missing, kLog), "a\r\n"), "Append",
            "Append into a missing folder");
  NamesAre(check, rig, folder, {}, "after writes into a missing folder");
}

// A link planted at the settings file's own name is replaced, not written through.
inline void ReplaceNeverWritesThroughALink(FileSystemRig& rig, Checks& check) {
  using namespace files;
  for (const bool hard : {false, true}) {
    const std::string folder = rig.NewFolder();
    const std::string victim = In(rig, folder, "victim");
    const std::string path = In(rig, folder, kSettings);
    check(rig.Write(victim, kVictim), "rig writes the victim");
    const std::string note =
        hard ? rig.PlantHardLink(path, victim) : rig.PlantSymlink(path, victim);
    if (!Ready(check, note)) continue;
    const std::string kind = hard ? "a hard link" : "a symbolic link";
    check(rig.Files().Replace(path, kNew).ok(), "Replace over " + kind);
    HasExactly(check, rig, victim, std::string(kVictim), "Replace over " + kind);
    HasExactly(check, rig, path, std::string(kNew), "Replace over " + kind);
    NamesAre(check, rig, folder, {std::string(kSettings), "victim"}, "Replace over " + kind);
  }
}

// Links planted at every name a save could be expected to use beside the file stay links,
// and what they point to stays as it was.
inline void ReplaceIgnoresLinksPlantedBesideTheFile(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string victim = In(rig, folder, "victim");
  const std::string path = In(rig, folder, kSettings);
  check(rig.Write(victim, kVictim), "rig writes the victim");
  check(rig.Write(path, kOld), "rig writes the file");
  const std::vector<std::string> planted = {".new", ".tmp", "~", ".bak", ".old"};
  std::vector<std::string> names = {std::string(kSettings), "victim"};
  for (const std::string& suffix : planted) {
    const std::string name = std::string(kSettings) + suffix;
    if (!Ready(check, rig.PlantSymlink(In(rig, folder, name), victim))) return;
    names.push_back(name);
  }
  check(rig.Files().Replace(path, kNew).ok(), "Replace beside planted links");
  HasExactly(check, rig, victim, std::string(kVictim), "Replace beside planted links");
  HasExactly(check, rig, path, std::string(kNew), "Replace beside planted links");
  NamesAre(check, rig, folder, names, "Replace beside planted links");
}

// The log is ours only while it is a plain file of one name: a link there is refused.
inline void AppendRefusesALink(FileSystemRig& rig, Checks& check) {
  using namespace files;
  for (const bool hard : {false, true}) {
    const std::string folder = rig.NewFolder();
    const std::string victim = In(rig, folder, "victim");
    const std::string path = In(rig, folder, kLog);
    check(rig.Write(victim, kVictim), "rig writes the victim");
    const std::string note =
        hard ? rig.PlantHardLink(path, victim) : rig.PlantSymlink(path, victim);
    if (!Ready(check, note)) continue;
    const std::string kind = hard ? "a hard link" : "a symbolic link";
    FailsFrom(check, rig, rig.Files().Append(path, "a\r\n"), "Append", "Append to " + kind);
    HasExactly(check, rig, victim, std::string(kVictim), "Append to " + kind);
  }
}

inline void AppendCreatesThenAddsAtTheEnd(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string path = In(rig, folder, kLog);
  check(rig.Files().Append(path, "a\r\n").ok(), "Append creates the log");
  check(rig.Files().Append(path, "b\r\n").ok(), "Append adds to the log");
  HasExactly(check, rig, path, std::string("a\r\nb\r\n"), "after two Appends");
  NamesAre(check, rig, folder, {std::string(kLog)}, "after two Appends");
}

// Neither a read nor a write may wait for a peer of a named pipe.
inline void FifoIsRefusedAtOnce(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string settings = In(rig, folder, kSettings);
  const std::string log = In(rig, folder, kLog);
  if (!Ready(check, rig.PlantFifo(settings)) || !Ready(check, rig.PlantFifo(log))) return;
  std::string out;
  FailsFrom(check, rig, rig.Files().Read(settings, 16, out), "Read", "Read of a pipe");
  FailsFrom(check, rig, rig.Files().ReadTail(log, 16, out), "ReadTail", "ReadTail of a pipe");
  FailsFrom(check, rig, rig.Files().Replace(settings, kNew), "Replace", "Replace of a pipe");
  FailsFrom(check, rig, rig.Files().Append(log, "a\r\n"), "Append", "Append to a pipe");
  NamesAre(check, rig, folder, {std::string(kLog), std::string(kSettings)},
           "after pipes were refused");
}

inline void FolderInPlaceOfTheFileIsRefused(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string settings = In(rig, folder, kSettings);
  const std::string log = In(rig, folder, kLog);
  if (!Ready(check, rig.MakeFolder(settings)) || !Ready(check, rig.MakeFolder(log))) return;
  std::string out;
  FailsFrom(check, rig, rig.Files().Read(settings, 16, out), "Read", "Read of a folder");
  FailsFrom(check, rig, rig.Files().ReadTail(log, 16, out), "ReadTail", "ReadTail of a folder");
  FailsFrom(check, rig, rig.Files().Replace(settings, kNew), "Replace", "Replace of a folder");
  FailsFrom(check, rig, rig.Files().Append(log, "a\r\n"), "Append", "Append to a folder");
  NamesAre(check, rig, folder, {std::string(kLog), std::string(kSettings)},
           "after folders were refused");
}

inline void ReadOnlyFolderKeepsTheFileAndGetsNoNewName(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string path = In(rig, folder, kSettings);
  check(rig.Write(path, kOld), "rig writes the file");
  std::unique_ptr<FileSystemRig::Hold> hold;
  if (!Ready(check, rig.MakeReadOnly(folder, hold))) return;
  FailsFrom(check, rig, rig.Files().Replace(path, kNew), "Replace", "Replace in a read-only folder");
  FailsFrom(check, rig, rig.Files().Append(In(rig, folder, kLog), "a\r\n"), "Append",
            "Append of a new log in a read-only folder");
  HasExactly(check, rig, path, std::string(kOld), "in a read-only folder");
  NamesAre(check, rig, folder, {std::string(kSettings)}, "in a read-only folder");
}

inline void UnreadableFileFailsTheRead(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string path = In(rig, folder, kSettings);
  check(rig.Write(path, kOld), "rig writes the file");
  if (!Ready(check, rig.MakeUnreadable(path))) return;
  std::string out;
  check(rig.Files().Exists(path), "an unreadable file exists");
  FailsFrom(check, rig, rig.Files().Read(path, 16, out), "Read", "Read of an unreadable file");
  FailsFrom(check, rig, rig.Files().ReadTail(path, 16, out), "ReadTail",
            "ReadTail of an unreadable file");
}

// A disk that fills up in the middle: the file keeps what it held, and no temporary file or
// part of a line stays behind.
inline void FullDiskLosesNothingAndLeavesNothing(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string path = In(rig, folder, kSettings);
  const std::string log = In(rig, folder, kLog);
  const std::string line = "12-31-2026 08:39:46 New Midi-handle 4660\r\n";
  check(rig.Write(path, kOld), "rig writes the file");
  check(rig.Write(log, line), "rig writes the log");
  for (const uint64_t room : {uint64_t{0}, uint64_t{4}, uint64_t{line.size() + 5}}) {
    std::unique_ptr<FileSystemRig::Hold> hold;
    if (!Ready(check, rig.LimitFileSize(room, hold))) return;
    const std::string after = "with room for " + std::to_string(room) + " bytes";
    FailsFrom(check, rig, rig.Files().Replace(path, std::string(64, '1')), "Replace",
              "Replace " + after);
    FailsFrom(check, rig, rig.Files().Append(log, line), "Append", "Append " + after);
    hold.reset();
    HasExactly(check, rig, path, std::string(kOld), after);
    HasExactly(check, rig, log, line, after);
    NamesAre(check, rig, folder, {std::string(kLog), std::string(kSettings)}, after);
  }
}

inline void ReplaceKeepsThePermissionsTheUserSet(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string path = In(rig, folder, kSettings);
  check(rig.Write(path, kOld), "rig writes the file");
  if (!Ready(check, rig.Restrict(path))) return;
  check(rig.Files().Replace(path, kNew).ok(), "Replace of a restricted file");
  check(rig.Restricted(path), "the replaced file keeps the permissions the user set");
  HasExactly(check, rig, path, std::string(kNew), "Replace of a restricted file");
}

// A save killed midway leaves the old file whole; the next save leaves only the file.
inline void KilledSaveIsCleanedByTheNext(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string path = In(rig, folder, kSettings);
  check(rig.Write(path, kOld), "rig writes the file");
  if (!Ready(check, rig.KilledReplace(path, kNew))) return;
  HasExactly(check, rig, path, std::string(kOld), "after a killed save");
  check(rig.Files().Replace(path, "50\r\n0\r\n").ok(), "the save after a killed one");
  HasExactly(check, rig, path, std::string("50\r\n0\r\n"), "the save after a killed one");
  NamesAre(check, rig, folder, {std::string(kSettings)}, "the save after a killed one");
}

inline void RacingSavesLeaveOneWholeFile(FileSystemRig& rig, Checks& check) {
  using namespace files;
  const std::string folder = rig.NewFolder();
  const std::string path = In(rig, folder, kSettings);
  std::vector<std::string> contents;
  for (int i = 0; i < 4; ++i) {
    contents.push_back(std::to_string(100 + i) + "\r\n" + std::to_string(i) + "\r\n" +
                       std::string(static_cast<size_t>(4096 * (i + 1)), static_cast<char>('a' + i)));
  }
  if (!Ready(check, rig.RacingReplaces(path, contents, 50))) return;
  const std::optional<std::string> got = rig.Contents(path);
  check(got && std::find(contents.begin(), contents.end(), *got) != contents.end(),
        "after racing saves the file is one of the saves, whole");
  NamesAre(check, rig, folder, {std::string(kSettings)}, "after racing saves");
}

inline constexpr FileSystemCase kFileSystemCases[] = {
    {"ReplaceWritesTheExactBytesAndLeavesNoOtherName", ReplaceWritesTheExactBytesAndLeavesNoOtherName},
    {"ReadTakesAtMostTheLimitAndExistsSaysWhatIsThere", ReadTakesAtMostTheLimitAndExistsSaysWhatIsThere},
    {"ReadTailTakesTheLastBytes", ReadTailTakesTheLastBytes},
    {"MissingFolderFailsEveryWrite", MissingFolderFailsEveryWrite},
    {"ReplaceNeverWritesThroughALink", ReplaceNeverWritesThroughALink},
    {"ReplaceIgnoresLinksPlantedBesideTheFile", ReplaceIgnoresLinksPlantedBesideTheFile},
    {"AppendRefusesALink", AppendRefusesALink},
    {"AppendCreatesThenAddsAtTheEnd", AppendCreatesThenAddsAtTheEnd},
    {"FifoIsRefusedAtOnce", FifoIsRefusedAtOnce},
    {"FolderInPlaceOfTheFileIsRefused", FolderInPlaceOfTheFileIsRefused},
    {"ReadOnlyFolderKeepsTheFileAndGetsNoNewName", ReadOnlyFolderKeepsTheFileAndGetsNoNewName},
    {"UnreadableFileFailsTheRead", UnreadableFileFailsTheRead},
    {"FullDiskLosesNothingAndLeavesNothing", FullDiskLosesNothingAndLeavesNothing},
    {"ReplaceKeepsThePermissionsTheUserSet", ReplaceKeepsThePermissionsTheUserSet},
    {"KilledSaveIsCleanedByTheNext", KilledSaveIsCleanedByTheNext},
    {"RacingSavesLeaveOneWholeFile", RacingSavesLeaveOneWholeFile},
};

}  // namespace tamboril::contract
