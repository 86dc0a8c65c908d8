#include "platform/windows/windows_host.h"

#include <algorithm>
#include <thread>

#include "platform/command_interpreter.h"
#include "platform/dos_error.h"
#include "platform/windows/builtin_copy.h"
#include "platform/windows/interpreter_process.h"
#include "platform/windows/last_error_map.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_path.h"
#include "platform/windows/win32.h"

namespace quillet::windows {
namespace {

HostError FromLastError(Operation op, DWORD error = GetLastError()) {
  return HostError{DosErrorFor(op, error), static_cast<int>(error)};
}

// Attributes are read on every handle, whatever the open asked for; that
// right takes no part in sharing.
DWORD DesiredAccess(Access access) {
  switch (access) {
    case Access::kRead: return GENERIC_READ | FILE_READ_ATTRIBUTES;
    case Access::kWrite: return GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    case Access::kReadWrite: return GENERIC_READ | GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  }
  return GENERIC_READ | FILE_READ_ATTRIBUTES;
}

// What SHARE granted a DOS open: "deny none" shares both ways; an open
// that gives no sharing mode (compatibility mode) meets other processes as
// share mode 0.
DWORD ShareMode(Sharing sharing) {
  return sharing == Sharing::kShared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
}

// Windows itself refuses writes to a read-only file; wine, run by root,
// would not, so the attribute is looked at here as well.
bool IsReadOnly(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Asks nothing of the file but what it is, so nothing refuses the open.
bool IsDevice(const std::wstring& path) {
  const UniqueHandle probe(CreateFileW(path.c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return probe && GetFileType(probe.get()) != FILE_TYPE_DISK;
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// The offset that makes WriteFile write after the file's last byte, as an
// append open would.
constexpr std::uint64_t kEndOfFile = ~std::uint64_t{0};
constexpr DWORD kLargestTransfer = DWORD{1} << 30;

// Writes all of [data, data + size) at `offset`, or at the end for
// kEndOfFile. A write that takes nothing is a full disk.
Expected<void> WriteAll(HANDLE handle, const std::uint8_t* data, std::size_t size,
                        std::uint64_t offset) {
  while (size > 0) {
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, kLargestTransfer));
    if (!WriteFile(handle, data, chunk, &put, &at)) return FromLastError(Operation::kReadWrite);
    if (put == 0) return HostError{dos_error::kDiskFull};
    data += put;
    size -= put;
    if (offset != kEndOfFile) offset += put;
  }
  return {};
}

// Held while its handle is open: the lock file, opened with no sharing, is
// deleted with its last handle, so a run that ends in any way, killed
// included, releases it and leaves nothing behind.
class LockFile final : public BoardLock {
 public:
  explicit LockFile(UniqueHandle handle) : handle_(std::move(handle)) {}

 private:
  UniqueHandle handle_;
};

constexpr wchar_t kLockFileName[] = L"QUILLET.LCK";
// A lock file whose last holder has just closed it is refused with
// "access denied" until it is gone; a refusal that lasts this long is the
// directory's own.
constexpr auto kDeletePending = std::chrono::seconds(1);

BOOL WINAPI IgnoreControlEvent(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

WindowsHostOptions WindowsHostOptions::FromEnvironment() {
  WindowsHostOptions options;
  const DWORD size = GetEnvironmentVariableW(L"COMSPEC", nullptr, 0);
  if (size > 1) {
    options.comspec.resize(size);
    const DWORD length = GetEnvironmentVariableW(L"COMSPEC", options.comspec.data(), size);
    options.comspec.resize(length < size ? length : 0);
  }
  return options;
}

WindowsHost::WindowsHost(WindowsHostOptions options) : options_(std::move(options)) {
  DWORD mode = 0;
  interactive_ = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
                 GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

WindowsHost::~WindowsHost() {
  for (void* handle : handles_)
    if (handle != nullptr) CloseHandle(handle);
}

FileId WindowsHost::Adopt(void* handle) {
  const auto free = std::find(handles_.begin(), handles_.end(), nullptr);
  if (free != handles_.end()) {
    *free = handle;
    return static_cast<FileId>(free - handles_.begin());
  }
  handles_.push_back(handle);
  return static_cast<FileId>(handles_.size() - 1);
}

void* WindowsHost::HandleOf(FileId file) const {
  if (file < 0 || static_cast<std::size_t>(file) >= handles_.size() || handles_[file] == nullptr)
    return INVALID_HANDLE_VALUE;
  return handles_[file];
}

Expected<OpenedFile> WindowsHost::Open(std::string_view name, OpenKind /*kind*/, Access access,
                                       Sharing sharing) {
  auto path = WidePathOf(name);
  if (!path) return path.error();

  // OPEN_ALWAYS opens or creates in one step, so no other process can slip
  // a file in between. Appends need no mode of their own: Append writes at
  // the end whatever the handle.
  UniqueHandle handle(CreateFileW(path->c_str(), DesiredAccess(access), ShareMode(sharing),
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    const DWORD error = GetLastError();
    // Some devices refuse what a file open asks of them (CON takes reading
    // or writing, not both); the system still says what they are.
    if (IsDevice(*path)) return HostError{dos_error::kDeviceUnavailable, static_cast<int>(error)};
    return FromLastError(Operation::kOpen, error);
  }
  OpenedFile opened;
  opened.created = GetLastError() != ERROR_ALREADY_EXISTS;

  // A directory never opens without FILE_FLAG_BACKUP_SEMANTICS (it is
  // "access denied", 75), so what is not a disk file is a device or pipe.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return HostError{dos_error::kDeviceUnavailable};
  if (access != Access::kRead && IsReadOnly(handle.get()))
    return HostError{dos_error::kPathFileAccessError, ERROR_ACCESS_DENIED};
  opened.id = Adopt(handle.Release());
  return opened;
}

Expected<std::uint64_t> WindowsHost::Length(FileId file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(HandleOf(file), &size)) return FromLastError(Operation::kReadWrite);
  return static_cast<std::uint64_t>(size.QuadPart);
}

Expected<std::size_t> WindowsHost::ReadAt(FileId file, std::uint64_t offset,
                                          std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    OVERLAPPED at = At(offset + done);
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(into.size() - done, kLargestTransfer));
    if (!ReadFile(HandleOf(file), into.data() + done, chunk, &got, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return FromLastError(Operation::kReadWrite, error);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Expected<void> WindowsHost::WriteAt(FileId file, std::uint64_t offset,
                                    std::span<const std::uint8_t> bytes) {
  return WriteAll(HandleOf(file), bytes.data(), bytes.size(), offset);
}

Expected<void> WindowsHost::Append(FileId file, std::span<const std::uint8_t> bytes) {
  return WriteAll(HandleOf(file), bytes.data(), bytes.size(), kEndOfFile);
}

Expected<void> WindowsHost::Close(FileId file) {
  void* handle = HandleOf(file);
  if (handle == INVALID_HANDLE_VALUE) return HostError{dos_error::kPathFileAccessError, ERROR_INVALID_HANDLE};
  handles_[file] = nullptr;
  if (!CloseHandle(handle)) return FromLastError(Operation::kClose);
  return {};
}

Expected<void> WindowsHost::Delete(std::string_view name) {
  auto path = WidePathOf(name);
  if (!path) return path.error();
  const DWORD attributes = GetFileAttributesW(path->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FromLastError(Operation::kDelete);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return HostError{dos_error::kFileNotFound};
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return HostError{dos_error::kPathFileAccessError, ERROR_ACCESS_DENIED};
  if (!DeleteFileW(path->c_str())) return FromLastError(Operation::kDelete);
  return {};
}

Expected<void> WindowsHost::RunCommand(std::string_view command) {
  if (!options_.comspec.empty()) return RunInterpreter(options_.comspec, command);
  RunBuiltinCommand(command, CopyFileAtomically, [this](std::string_view bytes) { WriteConsole(bytes); });
  return {};
}

Expected<std::unique_ptr<BoardLock>> WindowsHost::LockBoard(std::string_view directory) {
  auto path = WidePathOf(directory);
  if (!path) return path.error();
  const std::wstring lockPath = PathInDirectory(*path, kLockFileName);

  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + options_.lockTimeout;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    UniqueHandle handle(CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                    nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (handle) return std::unique_ptr<BoardLock>(std::make_unique<LockFile>(std::move(handle)));
    const DWORD error = GetLastError();
    const auto now = std::chrono::steady_clock::now();
    // A directory where no file may be made cannot hold the lock: the run
    // goes on alone, as where a file system cannot lock.
    if ((error == ERROR_ACCESS_DENIED && now - start >= kDeletePending) ||
        error == ERROR_NOT_SUPPORTED)
      return std::make_unique<BoardLock>();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
      return FromLastError(Operation::kOpen, error);
    if (now >= deadline) return HostError{dos_error::kPermissionDenied, static_cast<int>(error)};
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void IgnoreInterruptions() { SetConsoleCtrlHandler(IgnoreControlEvent, TRUE); }

}  // namespace quillet::windows
