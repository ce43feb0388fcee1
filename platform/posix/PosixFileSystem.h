#pragma once
// FileSystem over POSIX descriptors. The plug-in's folder may be shared with other users and
// programs, so nothing here opens a name it did not create itself for writing through a link,
// and no open waits for the peer of a named pipe.
#include <functional>
#include <string>
#include <string_view>

#include "ports/System.h"

namespace tamboril::posix {

class PosixFileSystem final : public FileSystem {
 public:
  // Where a Replace has got to, for tests that stop it there.
  enum class Step {
    TempNamed,    // a fresh temporary name is chosen, nothing created yet
    TempWritten,  // the temporary file holds every byte, flushed, and is closed
  };
  using StepHook = std::function<void(Step, const std::string& tempPath)>;

  explicit PosixFileSystem(StepHook hook = nullptr) : hook_(std::move(hook)) {}

  bool Exists(const std::string& path) override;
  // A regular file only; a pipe or a device is refused without waiting.
  Status Read(const std::string& path, size_t limit, std::string& out) override;
  // The same checks as Read.
  Status ReadTail(const std::string& path, size_t limit, std::string& out) override;
  // Writes a temporary file beside `path` under a fresh name (pid and random part), created
  // new and exclusive so that nothing planted can be followed, flushes it and renames it
  // over `path`: a link at `path` is replaced, never written through. The file keeps its
  // permission bits. Temporaries that a killed save of a process no longer alive left behind
  // are removed first. On failure `path` keeps what it held and no temporary stays.
  Status Replace(const std::string& path, std::string_view bytes) override;
  // All of `bytes` or nothing: a short write is cut off again. Refuses a link (symbolic or
  // hard) and anything but a regular file.
  Status Append(const std::string& path, std::string_view bytes) override;

  // The temporary names of `path`: "<name>.<pid>.<16 hex>.tmp" in the same folder.
  static bool IsTempOf(std::string_view name, std::string_view target, long& pid);

 private:
  void RemoveLeftovers(const std::string& folder, const std::string& name);
  StepHook hook_;
};

}  // namespace tamboril::posix
