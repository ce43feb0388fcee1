#pragma once
// FileSystem over the C++ standard library: the same code serves every platform.
#include "ports/System.h"

namespace tamboril {

class StdFileSystem final : public FileSystem {
 public:
  bool Exists(const std::string& path) override;
  Status Read(const std::string& path, size_t limit, std::string& out) override;
  // Writes a sibling temporary file, then renames it over the target, so that a failed
  // or interrupted write never leaves a half-written file.
  Status Replace(const std::string& path, std::string_view bytes) override;
  Status Append(const std::string& path, std::string_view bytes) override;
};

}  // namespace tamboril
