// The adapters' contracts (tests/contract) under Wine: the socket contract against
// Win32UdpSocket with its notices through a message-only window, and the file contract
// against Win32FileSystem in a folder named in Cyrillic with the euro sign.
//   tamboril-contracttest.exe [gtest options]
//   tamboril-contracttest.exe files-save <path> <bytes file> <rounds> [killed]
//       a helper process of the file contract: saves `rounds` times, or once and is killed
//       before the rename
#include "platform/win32/WinApi.h"

#include <ws2tcpip.h>

#include <aclapi.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/MessageWindow.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32UdpSocket.h"
#include "platform/win32/com/SystemCalls.h"
#include "tests/contract/FileSystemContract.h"
#include "tests/contract/UdpSocketContract.h"

using namespace tamboril::win32;

namespace {

// ---------------------------------------------------------------- socket-contract
constexpr uint16_t kContractPort = 10102;  // apart from the plug-in's, as is the next one
constexpr DWORD kWaitMs = 5000;           // only a broken adapter waits this long

// A plain Winsock socket on the loopback, an ephemeral port.
class LoopbackPeer final : public tamboril::contract::UdpSocketRig::Peer {
 public:
  LoopbackPeer() {
    socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(tamboril::contract::kLoopback);
    bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int size = sizeof a;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackPeer() override { closesocket(socket_); }
  uint16_t port() const override { return port_; }
  bool SendTo(uint16_t port, std::string_view bytes) override {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(tamboril::contract::kLoopback);
    a.sin_port = htons(port);
    return sendto(socket_, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&a),
                  sizeof a) == static_cast<int>(bytes.size());
  }
  std::optional<std::string> Receive() override {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval wait{static_cast<long>(kWaitMs / 1000), 0};
    if (select(0, &readable, nullptr, nullptr, &wait) != 1) return std::nullopt;
    std::string buffer(70000, '\0');
    const int n = recv(socket_, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (n == SOCKET_ERROR) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

// The adapters are told of arrivals as the plug-in's is: through a message-only window.
class Win32Rig final : public tamboril::contract::UdpSocketRig {
 public:
  Win32Rig() : window_(GetModuleHandleA(nullptr)) {
    window_.OnSocket([this](uintptr_t s) {
      for (const auto& socket : sockets_) {
        if (socket->IsCurrent(s)) announced_.insert(socket.get());
      }
    });
  }
  std::string Adapter() const override { return "Win32UdpSocket"; }
  tamboril::UdpSocket& NewSocket() override {
    return *sockets_.emplace_back(std::make_unique<Win32UdpSocket>(window_.hwnd(), MessageWindow::kSocketMessage));
  }
  std::unique_ptr<UdpSocketRig::Peer> NewPeer() override { return std::make_unique<LoopbackPeer>(); }
  // Winsock announces a datagram once, and again after each read that leaves one waiting.
  bool AwaitDatagram(tamboril::UdpSocket& socket) override {
    const DWORD start = GetTickCount();
    for (;;) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      if (announced_.erase(&socket) > 0) return true;
      const DWORD spent = GetTickCount() - start;
      if (spent >= kWaitMs) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, kWaitMs - spent, QS_ALLINPUT);
    }
  }
  std::unique_ptr<Hold> HoldPort(uint16_t port) override {
    auto held = std::make_unique<HeldPort>();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (held->socket == INVALID_SOCKET ||
        bind(held->socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR) {
      return nullptr;
    }
    return held;
  }

 private:
  struct HeldPort final : Hold {
    SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ~HeldPort() override { closesocket(socket); }
  };
  MessageWindow window_;
  std::vector<std::unique_ptr<Win32UdpSocket>> sockets_;
  std::set<const tamboril::UdpSocket*> announced_;
};

// ---------------------------------------------------------------- the file contract
std::optional<std::string> ReadWhole(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(h);
  return out;
}

bool WriteWhole(const std::wstring& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  return CloseHandle(h) && ok;
}

void RemoveTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  } else {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
}

std::string LastError(const char* call) { return std::string(call) + ": " + SystemMessage(GetLastError()); }

// This program started again with `args`; its process, or null.
HANDLE StartSelf(const std::wstring& args) {
  std::wstring line = L"\"" + ThisModulePath() + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Runs this program with `args` to its end; its exit code.
DWORD RunSelf(const std::wstring& args) {
  HANDLE process = StartSelf(args);
  if (process == nullptr) return 255;
  WaitForSingleObject(process, 120000);
  DWORD code = 255;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

// The protected DACL Restrict gives a file: its owner alone, nothing inherited from the folder.
constexpr DWORD kRestrictedAccess = FILE_ALL_ACCESS;

class Win32FilesRig final : public tamboril::contract::FileSystemRig {
 public:
  Win32FilesRig() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"tamboril \u0444\u0430\u0439\u043B\u044B \u20AC " +
            std::to_wstring(GetCurrentProcessId());
    RemoveTree(root_);
    CreateDirectoryW(root_.c_str(), nullptr);
  }
  ~Win32FilesRig() override {
    for (HANDLE h : held_) CloseHandle(h);
    RemoveTree(root_);
  }

  std::string Adapter() const override { return "Win32FileSystem"; }
  tamboril::FileSystem& Files() override { return files_; }
  std::string NewFolder() override {
    const std::wstring folder = root_ + L"\\case " + std::to_wstring(++folders_);
    CreateDirectoryW(folder.c_str(), nullptr);
    return Utf8(folder);
  }
  char Separator() const override { return '\\'; }
  std::optional<std::string> Contents(const std::string& path) override { return ReadWhole(FromUtf8(path)); }
  bool Write(const std::string& path, std::string_view bytes) override { return WriteWhole(FromUtf8(path), bytes); }
  std::vector<std::string> Names(const std::string& folder) override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((FromUtf8(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Utf8(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string PlantSymlink(const std::string& link, const std::string& target) override {
    const std::wstring l = FromUtf8(link);
    if (!CreateSymbolicLinkW(l.c_str(), FromUtf8(target).c_str(), 0)) return LastError("CreateSymbolicLinkW");
    const DWORD attributes = GetFileAttributesW(l.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "";
    RemoveTree(l);
    return "CreateSymbolicLinkW made no reparse point on this system";
  }
  std::string PlantHardLink(const std::string& link, const std::string& target) override {
    return CreateHardLinkW(FromUtf8(link).c_str(), FromUtf8(target).c_str(), nullptr) ? "" : LastError("CreateHardLinkW");
  }
  std::string PlantFifo(const std::string&) override {
    return "Windows has no named pipe at a path in a folder";
  }
  std::string MakeFolder(const std::string& path) override {
    return CreateDirectoryW(FromUtf8(path).c_str(), nullptr) ? "" : LastError("CreateDirectoryW");
  }
  std::string MakeReadOnly(const std::string&, std::unique_ptr<Hold>&) override {
    return "a folder's read-only attribute does not stop new files on Windows, and Wine applies no ACL";
  }
  // Another program holding the file open without sharing it: the way a file is out of
  // reach on Windows whoever the user is.
  std::string MakeUnreadable(const std::string& path) override {
    HANDLE h = CreateFileW(FromUtf8(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError("CreateFileW");
    held_.push_back(h);
    return "";
  }
  std::string LimitFileSize(uint64_t, std::unique_ptr<Hold>&) override {
    return "no per-process file size limit on Windows";
  }
  std::string Restrict(const std::string& path) override {
    std::wstring p = FromUtf8(path);
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return LastError("OpenProcessToken");
    char buffer[256];
    DWORD size = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    if (!got) return LastError("GetTokenInformation");
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = kRestrictedAccess;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return "SetEntriesInAclW failed";
    const DWORD rc = SetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    if (rc != ERROR_SUCCESS) return "SetNamedSecurityInfoW: " + SystemMessage(rc);
    return Restricted(path) ? "" : "this system keeps no DACL set on a file";
  }
  bool Restricted(const std::string& path) override {
    std::wstring p = FromUtf8(path);
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(p.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &sd) != ERROR_SUCCESS) {
      return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool restricted = GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED) != 0 &&
                      acl != nullptr && acl->AceCount == 1;
    if (restricted) {
      void* ace = nullptr;
      restricted = GetAce(acl, 0, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                   (static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask & kRestrictedAccess) == kRestrictedAccess;
    }
    LocalFree(sd);
    return restricted;
  }
  std::string KilledReplace(const std::string& path, std::string_view bytes) override {
    const std::wstring source = BytesFile(bytes);
    if (source.empty()) return LastError("writing the bytes to save");
    const DWORD code = RunSelf(L"files-save \"" + FromUtf8(path) + L"\" \"" + source + L"\" 1 killed");
    return code == kKilled ? "" : "the save was not killed (exit code " + std::to_string(code) + ")";
  }
  std::string RacingReplaces(const std::string& path, const std::vector<std::string>& contents,
                             int rounds) override {
    std::vector<HANDLE> children;
    for (const std::string& bytes : contents) {
      const std::wstring source = BytesFile(bytes);
      HANDLE child = StartSelf(L"files-save \"" + FromUtf8(path) + L"\" \"" + source + L"\" " + std::to_wstring(rounds));
      if (child == nullptr) return LastError("CreateProcessW");
      children.push_back(child);
    }
    WaitForMultipleObjects(static_cast<DWORD>(children.size()), children.data(), TRUE, 120000);
    for (HANDLE h : children) CloseHandle(h);
    return "";
  }

  static constexpr DWORD kKilled = 9;

 private:
  // The bytes a helper process saves, in a file outside every case's folder.
  std::wstring BytesFile(std::string_view bytes) {
    const std::wstring path = root_ + L"\\bytes " + std::to_wstring(++sources_);
    return WriteWhole(path, bytes) ? path : std::wstring();
  }

  std::wstring root_;
  int folders_ = 0;
  int sources_ = 0;
  std::vector<HANDLE> held_;
  tamboril::win32::Win32FileSystem files_;
};

// files-save: the helper of KilledReplace and RacingReplaces.
int FilesSave(const std::wstring& path, const std::wstring& source, int rounds, bool killed) {
  const std::optional<std::string> bytes = ReadWhole(source);
  if (!bytes) return 2;
  tamboril::win32::Win32FileSystem files([killed](Win32FileSystem::Step step, const std::wstring&) {
    if (killed && step == Win32FileSystem::Step::TempWritten) TerminateProcess(GetCurrentProcess(), Win32FilesRig::kKilled);
  });
  for (int i = 0; i < rounds; ++i) (void)files.Replace(Utf8(path), *bytes);
  return killed ? 3 : 0;  // 3: the kill did not come
}

// Each contract case is a test of its own; a case this system cannot set up is skipped with
// the reason.
void Report(const tamboril::contract::Checks& checks) {
  for (const std::string& failure : checks.failures()) ADD_FAILURE() << failure;
  if (checks.failures().empty() && !checks.skipped().empty()) GTEST_SKIP() << checks.skipped().front();
}

class SocketContract : public ::testing::TestWithParam<tamboril::contract::UdpSocketCase> {};

TEST_P(SocketContract, Holds) {
  tamboril::contract::Checks checks;
  {
    Win32Rig rig;
    GetParam().run(rig, kContractPort, checks);
  }
  Report(checks);
}

INSTANTIATE_TEST_SUITE_P(Win32UdpSocket, SocketContract, ::testing::ValuesIn(tamboril::contract::kUdpSocketCases),
                         [](const auto& test) { return std::string(test.param.name); });

class FilesContract : public ::testing::TestWithParam<tamboril::contract::FileSystemCase> {};

TEST_P(FilesContract, Holds) {
  tamboril::contract::Checks checks;
  {
    Win32FilesRig rig;
    GetParam().run(rig, checks);
  }
  Report(checks);
}

INSTANTIATE_TEST_SUITE_P(Win32FileSystem, FilesContract, ::testing::ValuesIn(tamboril::contract::kFileSystemCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

int main(int argc, char** argv) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  if (argc > 1 && std::string_view(argv[1]) == "files-save") {
    // The paths may be in any script: taken from the wide command line.
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    const int code = wide != nullptr && n >= 5
                         ? FilesSave(wide[2], wide[3], std::stoi(argv[4]), n > 5 && std::wstring(wide[5]) == L"killed")
                         : 2;
    LocalFree(wide);
    ExitProcess(static_cast<UINT>(code));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
