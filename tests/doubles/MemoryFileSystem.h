#pragma once
// FileSystem double: files are byte strings in memory. Reading, replacing and appending
// can each be made to fail; a failed replace or append leaves the file as it was.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ports/System.h"
#include "tests/doubles/Journal.h"

namespace tamboril::test {

class MemoryFileSystem final : public FileSystem {
 public:
  bool Exists(const std::string& path) override {
    Note(journal, "files.Exists " + path);
    return files.count(path) != 0;
  }
  Status Read(const std::string& path, size_t limit, std::string& out) override {
    Note(journal, "files.Read " + path);
    ++reads;
    if (failRead) return Status::Fail("MemoryFileSystem::Read", "injected read failure");
    auto it = files.find(path);
    if (it == files.end()) return Status::Fail("MemoryFileSystem::Read", "no such file");
    out = it->second.substr(0, limit);
    return Status::Ok();
  }
  Status ReadTail(const std::string& path, size_t limit, std::string& out) override {
    Note(journal, "files.ReadTail " + path);
    ++reads;
    if (failRead) return Status::Fail("MemoryFileSystem::ReadTail", "injected read failure");
    auto it = files.find(path);
    if (it == files.end()) return Status::Fail("MemoryFileSystem::ReadTail", "no such file");
    const std::string& bytes = it->second;
    out = bytes.substr(bytes.size() - std::min(bytes.size(), limit));
    return Status::Ok();
  }
  Status Replace(const std::string& path, std::string_view bytes) override {
    Note(journal, "files.Replace " + path);
    ++replaces;
    if (failReplace) return Status::Fail("MemoryFileSystem::Replace", "injected replace failure");
    files[path] = std::string(bytes);
    return Status::Ok();
  }
  Status Append(const std::string& path, std::string_view bytes) override {
    Note(journal, "files.Append " + path);
    ++appends;
    if (failAppend) return Status::Fail("MemoryFileSystem::Append", "injected append failure");
    files[path] += std::string(bytes);
    return Status::Ok();
  }

  std::map<std::string, std::string> files;
  bool failRead = false;
  bool failReplace = false;
  bool failAppend = false;
  int reads = 0, replaces = 0, appends = 0;
  Journal* journal = nullptr;
};

}  // namespace tamboril::test
