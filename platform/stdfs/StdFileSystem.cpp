#include "platform/stdfs/StdFileSystem.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tamboril {

namespace {
Status Fail(const char* origin, const std::string& path) {
  const int err = errno;
  return Status::Fail(origin, path + ": " + (err != 0 ? std::strerror(err) : "I/O error"));
}
}  // namespace

bool StdFileSystem::Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(path), ec);
}

Status StdFileSystem::Read(const std::string& path, size_t limit, std::string& out) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("FileSystem::Read", path);
  out.assign(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  if (in.bad()) return Fail("FileSystem::Read", path);
  out.resize(static_cast<size_t>(in.gcount()));
  return Status::Ok();
}

Status StdFileSystem::Replace(const std::string& path, std::string_view bytes) {
  const std::string temp = path + ".new";
  {
    errno = 0;
    std::ofstream outFile(temp, std::ios::binary | std::ios::trunc);
    if (!outFile) return Fail("FileSystem::Replace", temp);
    outFile.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    outFile.flush();
    if (!outFile) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return Fail("FileSystem::Replace", temp);
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return Status::Fail("FileSystem::Replace", path + ": " + ec.message());
  }
  return Status::Ok();
}

Status StdFileSystem::Append(const std::string& path, std::string_view bytes) {
  errno = 0;
  std::ofstream outFile(path, std::ios::binary | std::ios::app);
  if (!outFile) return Fail("FileSystem::Append", path);
  outFile.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  outFile.flush();
  if (!outFile) return Fail("FileSystem::Append", path);
  return Status::Ok();
}

}  // namespace tamboril
