#include "platform/win32/Win32FileSystem.h"

#include "platform/win32/WinApi.h"
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/common/TempName.h"
#include "platform/win32/com/SystemCalls.h"

// RtlGenRandom, exported by advapi32 under this name.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace tamboril::win32 {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  bool Close() {
    if (!valid()) return true;
    const bool ok = CloseHandle(h_) != FALSE;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

// "<origin>: <path>: <the system's text>", the path in the ANSI code page as the window's
// texts are; the system's code travels with it.
Status Fail(const char* origin, const std::wstring& path, DWORD code) {
  std::string text = SystemMessage(code);
  if (text.empty()) text = "error " + std::to_string(code);
  return Status::Fail(origin, FromWide(path.c_str()) + ": " + text, static_cast<int64_t>(code));
}

Status NotUtf8(const char* origin) { return Status::Fail(origin, "the path is not UTF-8 text"); }

// Writes all of `bytes` at the handle's position; false (with the system's error set) on
// any failure or short write.
bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

uint64_t FreshRandom() {
  uint64_t random = 0;
  if (!SystemFunction036(&random, sizeof random)) {
    // Without the system's generator the name is guessable, never unsafe: CREATE_NEW still
    // refuses a name that is taken.
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    random = static_cast<uint64_t>(now.QuadPart) ^ (uint64_t{GetCurrentProcessId()} << 40) ^ GetTickCount();
  }
  return random;
}

// The folder part of a path, with its separator ("" when there is none).
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Removes what killed saves of `path` left. A temporary that another save still writes is
// open without delete sharing, so it is not touched.
void RemoveLeftovers(const std::wstring& path) {
  const std::wstring folder = FolderOf(path);
  const std::wstring name = path.substr(folder.size());
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = path + L".*" + temp_name::kExtension<wchar_t>;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (!Win32FileSystem::IsTemporaryOf(found.cFileName, name)) continue;
    DeleteFileW((folder + found.cFileName).c_str());  // a link itself, never its target
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Gives the temporary the permissions and attributes of the file it replaces, which a
// rename would otherwise drop for the folder's defaults. ReplaceFileW would do this, but
// Wine's leaves files of its own behind ("rf*.tmp") and replaces even a folder. A DACL the
// file inherits is inherited by the temporary anyway; only one set on the file is copied.
DWORD KeepPermissions(const std::wstring& target, const std::wstring& temp) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;  // a new file
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;  // as a rename over a folder is
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if ((attributes & kKept) != 0 && !SetFileAttributesW(temp.c_str(), attributes & kKept)) return GetLastError();

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD code = GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, &dacl, nullptr, &sd);
  if (code != ERROR_SUCCESS) return code;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  bool own = false;  // whether any entry was set on the file itself
  if (GetSecurityDescriptorControl(sd, &control, &revision) && dacl != nullptr) {
    own = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; i < dacl->AceCount && !own; ++i) {
      void* ace = nullptr;
      own = GetAce(dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) == 0;
    }
  }
  if (own) {
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring name = temp;
    code = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  }
  LocalFree(sd);
  return code;
}

}  // namespace

bool Win32FileSystem::IsTemporaryOf(std::wstring_view name, std::wstring_view fileName) {
  // Windows' names are alike whatever their case.
  return name.size() > fileName.size() &&
         CompareStringOrdinal(name.data(), static_cast<int>(fileName.size()), fileName.data(),
                              static_cast<int>(fileName.size()), TRUE) == CSTR_EQUAL &&
         temp_name::IsSuffix(name.substr(fileName.size()));
}

bool Win32FileSystem::Exists(const std::string& path) {
  const std::wstring wide = FromUtf8(path);
  return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Up to `limit` bytes of a file on a disk: from its start, or its last ones.
Status ReadPart(const char* origin, const std::string& path, size_t limit, bool tail,
                std::string& out) {
  out.clear();
  const std::wstring wide = FromUtf8(path);
  if (wide.empty()) return NotUtf8(origin);
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Fail(origin, wide, GetLastError());
  // Only a file on a disk: a pipe or a device could block the host's thread for ever.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return Fail(origin, wide, ERROR_BAD_FILE_TYPE);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return Fail(origin, wide, GetLastError());
  const auto bytes = static_cast<uint64_t>(size.QuadPart);
  LARGE_INTEGER from{};
  from.QuadPart = static_cast<LONGLONG>(tail ? bytes - std::min<uint64_t>(bytes, limit) : 0);
  if (!SetFilePointerEx(file.get(), from, nullptr, FILE_BEGIN)) {
    return Fail(origin, wide, GetLastError());
  }
  out.assign(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    const size_t left = limit - got;
    const DWORD chunk = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!ReadFile(file.get(), out.data() + got, chunk, &n, nullptr)) {
      const DWORD code = GetLastError();
      out.clear();
      return Fail(origin, wide, code);
    }
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return Status::Ok();
}

}  // namespace

Status Win32FileSystem::Read(const std::string& path, size_t limit, std::string& out) {
  return ReadPart("Win32FileSystem::Read", path, limit, false, out);
}

Status Win32FileSystem::ReadTail(const std::string& path, size_t limit, std::string& out) {
  return ReadPart("Win32FileSystem::ReadTail", path, limit, true, out);
}

Status Win32FileSystem::Replace(const std::string& path, std::string_view bytes) {
  static constexpr char kOrigin[] = "Win32FileSystem::Replace";
  const std::wstring target = FromUtf8(path);
  if (target.empty()) return NotUtf8(kOrigin);
  RemoveLeftovers(target);

  std::wstring temp;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < temp_name::kAttempts && created == INVALID_HANDLE_VALUE; ++attempt) {
    temp = target + temp_name::Suffix<wchar_t>(FreshRandom());
    // No delete sharing: another save's clean-up leaves it alone while it is written.
    if (hook_) hook_(Step::TempNamed, temp);
    created = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail(kOrigin, temp, GetLastError());
    }
  }
  if (created == INVALID_HANDLE_VALUE) return Fail(kOrigin, temp, ERROR_FILE_EXISTS);

  Handle file(created);
  const bool written = WriteAll(file.get(), bytes) && FlushFileBuffers(file.get());
  DWORD code = written ? ERROR_SUCCESS : GetLastError();
  if (!file.Close() && written) code = GetLastError();
  if (code != ERROR_SUCCESS) {
    DeleteFileW(temp.c_str());
    return Fail(kOrigin, temp, code);
  }
  if (hook_) hook_(Step::TempWritten, temp);

  code = KeepPermissions(target, temp);
  if (code == ERROR_SUCCESS &&
      MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Status::Ok();
  }
  if (code == ERROR_SUCCESS) code = GetLastError();
  DeleteFileW(temp.c_str());
  return Fail(kOrigin, target, code);
}

Status Win32FileSystem::Append(const std::string& path, std::string_view bytes) {
  static constexpr char kOrigin[] = "Win32FileSystem::Append";
  const std::wstring wide = FromUtf8(path);
  if (wide.empty()) return NotUtf8(kOrigin);
  // No write sharing: two appenders take turns instead of interleaving their lines.
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return Fail(kOrigin, wide, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1) {
    return Fail(kOrigin, wide, ERROR_BAD_FILE_TYPE);
  }
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END)) return Fail(kOrigin, wide, GetLastError());
  if (WriteAll(file.get(), bytes)) {
    if (!file.Close()) return Fail(kOrigin, wide, GetLastError());
    return Status::Ok();
  }
  const DWORD code = GetLastError();
  // A line is whole or absent: what part of it reached the file is cut off again.
  if (SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN)) SetEndOfFile(file.get());
  return Fail(kOrigin, wide, code);
}

}  // namespace tamboril::win32
