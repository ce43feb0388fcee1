#include "platform/posix/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/common/TempName.h"

namespace tamboril::posix {
namespace {

Status Fail(const char* origin, const std::string& path, int err) {
  return Status::Fail(origin, path + ": " + std::strerror(err), err);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and says whether the close itself failed (a deferred write error).
  int Close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes every byte; 0 or the error.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

uint64_t FreshRandom() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
  // No entropy yet: the name must still differ from any earlier one of this process.
  static uint64_t counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
         (++counter << 44);
}

}  // namespace

bool PosixFileSystem::IsTempOf(std::string_view name, std::string_view target, long& pid) {
  // "<target>.<pid>.<16 hex>.tmp"
  if (name.size() <= target.size() + 1 || name.substr(0, target.size()) != target ||
      name[target.size()] != '.') {
    return false;
  }
  std::string_view rest = name.substr(target.size() + 1);
  const size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 10) return false;
  pid = 0;
  for (const char c : rest.substr(0, dot)) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  rest.remove_prefix(dot);
  return temp_name::IsSuffix(rest) && pid > 0;
}

// Only temporaries of processes that are gone: a save running in another process keeps its
// own. A name of this pattern that is not a plain file of ours is left alone.
void PosixFileSystem::RemoveLeftovers(const std::string& folder, const std::string& name) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    long pid = 0;
    if (!IsTempOf(entry->d_name, name, pid)) continue;
    if (pid == static_cast<long>(::getpid())) continue;  // none of ours outlives a Replace
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    (void)::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
}

bool PosixFileSystem::Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Up to `limit` bytes of a regular file: from its start, or its last ones.
Status ReadPart(const char* origin, const std::string& path, size_t limit, bool tail,
                std::string& out) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(origin, path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(origin, path, errno);
  if (!S_ISREG(st.st_mode)) return Status::Fail(origin, path + ": not a regular file");
  const auto size = static_cast<uint64_t>(st.st_size);
  const uint64_t from = tail ? size - std::min<uint64_t>(size, limit) : 0;
  out.assign(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    const ssize_t n =
        ::pread(fd.get(), out.data() + got, limit - got, static_cast<off_t>(from + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      out.clear();
      return Fail(origin, path, err);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return Status::Ok();
}

}  // namespace

Status PosixFileSystem::Read(const std::string& path, size_t limit, std::string& out) {
  return ReadPart("PosixFileSystem::Read", path, limit, false, out);
}

Status PosixFileSystem::ReadTail(const std::string& path, size_t limit, std::string& out) {
  return ReadPart("PosixFileSystem::ReadTail", path, limit, true, out);
}

Status PosixFileSystem::Replace(const std::string& path, std::string_view bytes) {
  constexpr const char* kOrigin = "PosixFileSystem::Replace";
  std::string folder, name;
  SplitPath(path, folder, name);
  if (name.empty()) return Status::Fail(kOrigin, path + ": no file name");

  // The file keeps the permissions and owner the user gave it; a new one gets the usual
  // ones of this process (0666 less the umask).
  struct stat old {};
  const bool existed = ::lstat(path.c_str(), &old) == 0;
  if (existed && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
    return Status::Fail(kOrigin, path + ": not a regular file");
  }
  const bool keepMode = existed && S_ISREG(old.st_mode);

  RemoveLeftovers(folder, name);

  std::string temp;
  int fdValue = -1;
  for (int attempt = 0; attempt < temp_name::kAttempts && fdValue < 0; ++attempt) {
    temp = path + '.' + std::to_string(::getpid()) + temp_name::Suffix<char>(FreshRandom());
    if (hook_) hook_(Step::TempNamed, temp);
    fdValue = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fdValue < 0 && errno != EEXIST) return Fail(kOrigin, temp, errno);
  }
  if (fdValue < 0) return Status::Fail(kOrigin, path + ": no free temporary name");
  Fd fd(fdValue);

  auto abandon = [&](int err) {
    (void)::unlink(temp.c_str());
    return Fail(kOrigin, temp, err);
  };
  if (keepMode) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return abandon(errno);
    // Only root may give a file away; anyone else keeps owning what they write.
    (void)!::fchown(fd.get(), old.st_uid, old.st_gid);
  }
  if (const int err = WriteAll(fd.get(), bytes); err != 0) return abandon(err);
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (const int err = fd.Close(); err != 0) return abandon(err);
  if (hook_) hook_(Step::TempWritten, temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    (void)::unlink(temp.c_str());
    return Fail(kOrigin, path, err);
  }
  // The new name must outlive a power cut as the bytes do; a folder that cannot be flushed
  // still holds the whole file.
  if (const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
  return Status::Ok();
}

Status PosixFileSystem::Append(const std::string& path, std::string_view bytes) {
  constexpr const char* kOrigin = "PosixFileSystem::Append";
  Fd fd(::open(path.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               0666));
  if (fd.get() < 0) return Fail(kOrigin, path, errno == ELOOP ? ELOOP : errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(kOrigin, path, errno);
  if (!S_ISREG(st.st_mode)) return Status::Fail(kOrigin, path + ": not a regular file");
  if (st.st_nlink != 1) return Status::Fail(kOrigin, path + ": the file has other names");
  const off_t before = st.st_size;
  if (const int err = WriteAll(fd.get(), bytes); err != 0) {
    // What did reach the file is cut off again, so that the next line starts a line.
    (void)!::ftruncate(fd.get(), before);
    return Fail(kOrigin, path, err);
  }
  return Status::Ok();
}

}  // namespace tamboril::posix
