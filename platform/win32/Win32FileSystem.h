#pragma once
// FileSystem over the wide Windows file functions. The core's paths are UTF-8 (the plug-in's
// folder as Win32System gives it, plus fixed names); every call converts them back to the
// wide path, so that a folder named in any script works under any ANSI code page.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "ports/System.h"

namespace tamboril::win32 {

class Win32FileSystem final : public FileSystem {
 public:
  // Where a test may step into a save: once a temporary's name is chosen (before it is
  // created) and once it is written whole and closed (before it takes the file's name).
  enum class Step { TempNamed, TempWritten };
  using Hook = std::function<void(Step, const std::wstring& temp)>;

  Win32FileSystem() = default;
  explicit Win32FileSystem(Hook hook) : hook_(std::move(hook)) {}

  // A file or a folder of that name.
  bool Exists(const std::string& path) override;
  Status Read(const std::string& path, size_t limit, std::string& out) override;
  Status ReadTail(const std::string& path, size_t limit, std::string& out) override;
  // Writes a temporary sibling "<name>.<16 random hex digits>.tmp", created new (CREATE_NEW,
  // never through a reparse point), flushed, given the permissions (a DACL set on the file)
  // and attributes of the file it replaces, then renamed over it with MoveFileExW (replace
  // existing, write through). The temporary never outlives the call, and the leftovers of
  // a save that was killed are removed first. On failure the old file is kept.
  Status Replace(const std::string& path, std::string_view bytes) override;
  // All of `bytes` or nothing: a short write is cut off again. Refuses a reparse point or a
  // file with another name (a hard link), which would write into a file that is not ours.
  Status Append(const std::string& path, std::string_view bytes) override;

  // How the temporary of `path` is named; a leftover of this form is removed by Replace.
  static bool IsTemporaryOf(std::wstring_view name, std::wstring_view fileName);

 private:
  Hook hook_;
};

}  // namespace tamboril::win32
