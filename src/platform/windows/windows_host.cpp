#include "platform/windows/windows_host.h"

#include <algorithm>
#include <atomic>

#include "platform/board_lock.h"
#include "platform/command_interpreter.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/failure_text.h"
#include "platform/progress_line.h"
#include "platform/upload_directories.h"
#include "platform/windows/builtin_copy.h"
#include "platform/windows/code_page_437.h"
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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// Asks nothing of the file but what it is, so nothing refuses the open.
bool IsDevice(const std::wstring& path) {
  const UniqueHandle probe(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  return probe && GetFileType(probe.get()) != FILE_TYPE_DISK;
}

// 100-nanosecond steps from 1601 to 1970.
constexpr std::int64_t kUnixEpoch = 116444736000000000;

std::int64_t Nanoseconds(FILETIME time) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return (ticks - kUnixEpoch) * 100;
}

FileStatus StatusOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStatus status;
  status.device = info.dwVolumeSerialNumber;
  status.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  status.modifiedNanoseconds = Nanoseconds(info.ftLastWriteTime);
  // Windows keeps no change time here: a copy keeps the source's write
  // time but is created now, so the later of the two stands for it.
  status.changedNanoseconds =
      std::max(status.modifiedNanoseconds, Nanoseconds(info.ftCreationTime));
  status.links = info.nNumberOfLinks;
  status.attributes = info.dwFileAttributes;
  status.trusted = true;
  return status;
}

// Windows itself refuses writes to a read-only file; wine, run by root,
// would not, so the attribute is looked at here as well.
constexpr bool IsReadOnly(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_READONLY) != 0; }

// The attributes a program may set; the rest (directory, compressed, ...)
// belong to the file system.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;
// What a new file has, as the built-in copy makes it.
constexpr DWORD kNewFileAttributes = FILE_ATTRIBUTE_ARCHIVE;

// Attributes as SetFileAttributesW and the basic information take them:
// none is "normal", since zero leaves them as they are.
DWORD Settable(DWORD attributes) {
  const DWORD kept = attributes & kSettable;
  return kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept;
}

bool SetAttributesOf(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // zero times stay as they are
  basic.FileAttributes = Settable(attributes);
  return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The file system has no flush to give (a network or read-only volume).
bool CannotFlush(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_PARAMETER || error == ERROR_ACCESS_DENIED ||
         error == ERROR_WRITE_PROTECT || error == ERROR_INVALID_HANDLE;
}

std::wstring ParentOfPath(const std::wstring& path) {
  const auto cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos) return path;
  // "C:\NAME" lies in "C:\".
  if (cut <= 2 && path.size() > 1 && path[1] == L':') return path.substr(0, 3);
  return path.substr(0, cut);
}

bool IsRootPath(const std::wstring& path) {
  return path.size() <= 3 || (path.starts_with(L"\\\\") && std::count(path.begin(), path.end(), L'\\') <= 3);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Shown(const std::wstring& path) { return CodePage437FromWide(path); }

// The Windows paths that the sysop's words for a failure look at.
struct HostPaths {
  static bool IsTop(const std::wstring& path) { return IsRootPath(path); }
  static std::wstring Parent(const std::wstring& path) { return ParentOfPath(path); }
  static bool Exists(const std::wstring& path) { return windows::Exists(path); }
  static std::string Shown(const std::wstring& path) { return windows::Shown(path); }
};

std::string DescribeFailure(std::string_view name, const std::wstring& path, DWORD error) {
  return quillet::DescribeFailure(name, FullPathOf(path), IsMissing(error), ReasonFor(error),
                                  HostPaths{});
}

// The upload directories' look at Windows paths.
struct UploadPaths {
  static constexpr wchar_t kSeparator = L'\\';
  const std::wstring& directory;  // the host's current directory
  Expected<std::wstring> PathOf(std::string_view dosName) const {
    auto path = WidePathOf(dosName);
    if (!path) return path.error();
    return AnchoredPath(directory, *path);
  }
  std::wstring RealPathOf(const std::wstring& path) const { return FinalPathOf(path); }
  // Names differ in case only where the file system says so; the
  // system's own comparison decides.
  bool SamePrefix(const std::wstring& a, const std::wstring& b, std::size_t n) const {
    return CompareStringOrdinal(a.data(), static_cast<int>(n), b.data(), static_cast<int>(n),
                                TRUE) == CSTR_EQUAL;
  }
  std::string Shown(const std::wstring& path) const { return windows::Shown(path); }
  std::string ShownUnresolved(const std::wstring& path) const {
    return windows::Shown(FullPathOf(path));
  }
};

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
    if (put == 0) return HostError{dos_error::kDiskFull, ERROR_DISK_FULL};
    data += put;
    size -= put;
    if (offset != kEndOfFile) offset += put;
  }
  return {};
}

bool LockingUnsupported(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_INVALID_PARAMETER;
}

// Ctrl-C or Ctrl-Break came before the lock.
std::atomic<bool> pendingInterruption = false;
// From the lock on, they are not even recorded.
std::atomic<bool> interruptionsIgnored = false;

BOOL WINAPI ControlHandler(DWORD event) { return HandleControlEvent(event) ? TRUE : FALSE; }

enum class Links { kFollow, kNameItself };

// Opens an existing file or directory to look at it or change what it is,
// whatever its sharing; through a link, or the link itself.
UniqueHandle OpenToLookAt(const std::wstring& path, DWORD access, Links links) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                      (links == Links::kNameItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return UniqueHandle(CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

}  // namespace

WindowsHost::WindowsHost(WindowsHostOptions options)
    : options_(std::move(options)),
      directory_(options_.workingDirectory.empty()
                     ? std::wstring()
                     : FullPathOf(WideFromCodePage437(options_.workingDirectory))) {
  DWORD mode = 0;
  interactive_ = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
                 GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

WindowsHost::~WindowsHost() {
  for (void* handle : files_.Handles()) CloseHandle(handle);
}

Expected<std::wstring> WindowsHost::PathOf(std::string_view name) const {
  auto path = WidePathOf(name);
  if (!path) return path.error();
  return AnchoredPath(directory_, *path);
}

void* WindowsHost::HandleOf(FileId file) const {
  void* handle = files_.HandleOf(file);
  return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

HostError WindowsHost::Explain(int number, unsigned long error, std::string_view name,
                               const std::wstring& path) const {
  return HostError{number, static_cast<int>(error), DescribeFailure(name, path, error)};
}

HostError WindowsHost::ExplainFile(int number, unsigned long error, FileId file) const {
  const auto* slot = files_.Find(file);
  if (slot == nullptr) return HostError{number, static_cast<int>(error)};
  return Explain(number, error, slot->dosName, slot->path);
}

Expected<void> WindowsHost::ExplainFile(Expected<void> result, FileId file) const {
  if (result || !result.error().detail.empty()) return result;
  const HostError& failure = result.error();
  return ExplainFile(failure.number,
                     failure.hostCode != 0 ? static_cast<DWORD>(failure.hostCode) : ERROR_DISK_FULL,
                     file);
}

Expected<OpenedFile> WindowsHost::Open(std::string_view name, OpenKind /*kind*/, Access access,
                                       Sharing sharing) {
  auto path = PathOf(name);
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
    return Explain(DosErrorFor(Operation::kOpen, error), error, name, *path);
  }
  OpenedFile opened;
  opened.created = GetLastError() != ERROR_ALREADY_EXISTS;

  // A directory never opens without FILE_FLAG_BACKUP_SEMANTICS (it is
  // "access denied", 75), so what is not a disk file is a device or pipe.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return HostError{dos_error::kDeviceUnavailable};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kOpen, error), error, name, *path);
  }
  if (access != Access::kRead && IsReadOnly(info.dwFileAttributes))
    return HostError{dos_error::kPathFileAccessError, ERROR_ACCESS_DENIED};
  opened.status = StatusOf(info);
  opened.id = files_.Adopt({handle.Release(), std::string(name), *path});
  return opened;
}

Expected<OpenedFile> WindowsHost::OpenExisting(std::string_view name) {
  return OpenForReading(name, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

// Shared for deleting too, so that the interpreter's COPY and anyone else
// may do with its name what they would without this open.
Expected<OpenedFile> WindowsHost::OpenToWatch(std::string_view name) {
  return OpenForReading(name, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

Expected<FileStatus> WindowsHost::StatusNow(FileId file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(HandleOf(file), &info)) {
    const DWORD error = GetLastError();
    return ExplainFile(DosErrorFor(Operation::kReadWrite, error), error, file);
  }
  return StatusOf(info);
}

Expected<OpenedFile> WindowsHost::OpenForReading(std::string_view name, unsigned long sharing) {
  auto path = PathOf(name);
  if (!path) return path.error();
  if (IsDevice(*path)) return HostError{dos_error::kDeviceUnavailable};
  UniqueHandle handle(CreateFileW(path->c_str(), GENERIC_READ | FILE_READ_ATTRIBUTES,
                                  sharing, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    const DWORD error = GetLastError();
    return Explain(error == ERROR_FILE_NOT_FOUND ? dos_error::kFileNotFound
                                                 : DosErrorFor(Operation::kOpen, error),
                   error, name, *path);
  }
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return HostError{dos_error::kDeviceUnavailable};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kOpen, error), error, name, *path);
  }
  OpenedFile opened;
  opened.status = StatusOf(info);
  opened.id = files_.Adopt({handle.Release(), std::string(name), *path});
  return opened;
}

Expected<std::vector<DirectoryEntry>> WindowsHost::ListDirectory(std::string_view name) {
  auto path = PathOf(name);
  if (!path) return path.error();
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(PathInDirectory(*path, L"*").c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return Explain(IsMissing(error) || error == ERROR_DIRECTORY ? dos_error::kPathNotFound
                                                               : DosErrorFor(Operation::kOpen, error),
                   error, name, *path);
  }
  std::vector<DirectoryEntry> entries;
  do {
    const std::wstring_view entryName = found.cFileName;
    if (entryName == L"." || entryName == L"..") continue;
    DirectoryEntry entry;
    entry.name = CodePage437FromWide(entryName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      entry.kind = EntryKind::kLink;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.kind = EntryKind::kDirectory;
    } else {
      entry.kind = EntryKind::kFile;
      entry.size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES)
    return Explain(DosErrorFor(Operation::kReadWrite, error), error, name, *path);
  return entries;
}

Expected<std::uint64_t> WindowsHost::Length(FileId file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(HandleOf(file), &size)) {
    const DWORD error = GetLastError();
    return ExplainFile(DosErrorFor(Operation::kReadWrite, error), error, file);
  }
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
      return ExplainFile(DosErrorFor(Operation::kReadWrite, error), error, file);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Expected<void> WindowsHost::WriteAt(FileId file, std::uint64_t offset,
                                    std::span<const std::uint8_t> bytes) {
  return ExplainFile(WriteAll(HandleOf(file), bytes.data(), bytes.size(), offset), file);
}

Expected<void> WindowsHost::Append(FileId file, std::span<const std::uint8_t> bytes) {
  return ExplainFile(WriteAll(HandleOf(file), bytes.data(), bytes.size(), kEndOfFile), file);
}

Expected<void> WindowsHost::Close(FileId file) {
  const auto slot = files_.Take(file);
  if (!slot) return HostError{dos_error::kPathFileAccessError, ERROR_INVALID_HANDLE};
  if (!CloseHandle(slot->handle)) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kClose, error), error, slot->dosName, slot->path);
  }
  return {};
}

Expected<void> WindowsHost::Delete(std::string_view name) {
  auto path = PathOf(name);
  if (!path) return path.error();
  const DWORD attributes = GetFileAttributesW(path->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kDelete, error), error, name, *path);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return HostError{dos_error::kFileNotFound};
  if (IsReadOnly(attributes)) return HostError{dos_error::kPathFileAccessError, ERROR_ACCESS_DENIED};
  if (!DeleteFileW(path->c_str())) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kDelete, error), error, name, *path);
  }
  return {};
}

Expected<void> WindowsHost::MakeDirectory(std::string_view name) {
  auto path = PathOf(name);
  if (!path) return path.error();
  if (CreateDirectoryW(path->c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(path->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return HostError{dos_error::kPathFileAccessError, static_cast<int>(error)};
  }
  return Explain(DosErrorFor(Operation::kOpen, error), error, name, *path);
}

Expected<void> WindowsHost::Rename(std::string_view source, std::string_view destination) {
  auto from = PathOf(source);
  if (!from) return from.error();
  auto to = PathOf(destination);
  if (!to) return to.error();
  const DWORD attributes = GetFileAttributesW(from->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kDelete, error), error, source, *from);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return HostError{dos_error::kFileNotFound};
  // Without MOVEFILE_REPLACE_EXISTING or MOVEFILE_COPY_ALLOWED: never a
  // replacement, never a copy to another volume.
  if (MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || error == ERROR_NOT_SAME_DEVICE)
    return HostError{dos_error::kPathFileAccessError, static_cast<int>(error)};
  return Explain(DosErrorFor(Operation::kOpen, error), error, destination, *to);
}

Expected<void> WindowsHost::Flush(FileId file) {
  const HANDLE handle = HandleOf(file);
  if (handle == INVALID_HANDLE_VALUE) return HostError{dos_error::kPathFileAccessError, ERROR_INVALID_HANDLE};
  if (FlushFileBuffers(handle)) return {};
  DWORD error = GetLastError();
  // A handle opened for reading may not flush; another one, for writing,
  // flushes what the file's writer (the interpreter) left in the cache. A
  // file no one may write has nothing of ours to flush.
  if (error == ERROR_ACCESS_DENIED) {
    const UniqueHandle writer(CreateFileW(files_.Find(file)->path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writer || FlushFileBuffers(writer.get())) return {};
    error = GetLastError();
  }
  if (CannotFlush(error)) return {};
  return ExplainFile(DosErrorFor(Operation::kReadWrite, error), error, file);
}

Expected<void> WindowsHost::FlushDirectory(std::string_view name) {
  auto path = PathOf(name);
  if (!path) return path.error();
  const std::wstring directory = DirectoryOfPath(FullPathOf(*path));
  // A directory's entries are flushed through a handle that may write;
  // where none is given, or the file system cannot flush a directory,
  // there is nothing more to do.
  UniqueHandle handle = OpenToLookAt(directory, GENERIC_READ | GENERIC_WRITE, Links::kFollow);
  if (!handle && GetLastError() == ERROR_ACCESS_DENIED)
    handle = OpenToLookAt(directory, GENERIC_READ, Links::kFollow);
  if (!handle) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kOpen, error), error, name, *path);
  }
  if (FlushFileBuffers(handle.get())) return {};
  const DWORD error = GetLastError();
  if (CannotFlush(error)) return {};
  return Explain(DosErrorFor(Operation::kReadWrite, error), error, name, *path);
}

Expected<void> WindowsHost::Truncate(FileId file, std::uint64_t length) {
  const HANDLE handle = HandleOf(file);
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    const DWORD error = GetLastError();
    return ExplainFile(DosErrorFor(Operation::kReadWrite, error), error, file);
  }
  return {};
}

Expected<FileStatus> WindowsHost::Identify(std::string_view name) {
  auto path = PathOf(name);
  if (!path) return path.error();
  const UniqueHandle handle = OpenToLookAt(*path, FILE_READ_ATTRIBUTES, Links::kFollow);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle || !GetFileInformationByHandle(handle.get(), &info)) {
    const DWORD error = GetLastError();
    // A missing directory leaves no file either.
    return Explain(IsMissing(error) ? dos_error::kFileNotFound : DosErrorFor(Operation::kOpen, error),
                   error, name, *path);
  }
  return StatusOf(info);
}

Expected<void> WindowsHost::AdmitSource(std::string_view name) {
  return AdmitUploadSource(name, options_.uploadDirectories, ERROR_ACCESS_DENIED, UploadPaths{directory_});
}

Expected<void> WindowsHost::RemovePlaced(std::string_view name, const FileStatus& placed) {
  auto path = PathOf(name);
  if (!path) return path.error();
  const UniqueHandle handle =
      OpenToLookAt(*path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, Links::kNameItself);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle || !GetFileInformationByHandle(handle.get(), &info)) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kDelete, error), error, name, *path);
  }
  if (!StatusOf(info).SameFileAs(placed) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return HostError{dos_error::kFileNotFound};
  // The file the run placed goes, even one the interpreter made read-only;
  // deleting through the handle removes that very file.
  const bool readOnly = IsReadOnly(info.dwFileAttributes);
  if (readOnly && !SetAttributesOf(handle.get(), info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY)) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kDelete, error), error, name, *path);
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    const DWORD error = GetLastError();
    if (readOnly) SetAttributesOf(handle.get(), info.dwFileAttributes);
    return Explain(DosErrorFor(Operation::kDelete, error), error, name, *path);
  }
  return {};
}

// As Delete, through a handle of the name's file, so that what is judged
// is what goes.
Expected<void> WindowsHost::DeleteIfStill(std::string_view name, const FileStatus& file) {
  auto path = PathOf(name);
  if (!path) return path.error();
  const UniqueHandle handle = OpenToLookAt(*path, DELETE | FILE_READ_ATTRIBUTES, Links::kNameItself);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle || !GetFileInformationByHandle(handle.get(), &info)) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kDelete, error), error, name, *path);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return HostError{dos_error::kFileNotFound};
  if (!StatusOf(info).SameFileAs(file))
    return HostError{dos_error::kFileNotFound, 0,
                     std::string(name) + " (" + Shown(*path) +
                         ") holds another file than the one found there, which is left as it is"};
  if (IsReadOnly(info.dwFileAttributes)) return HostError{dos_error::kPathFileAccessError, ERROR_ACCESS_DENIED};
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kDelete, error), error, name, *path);
  }
  return {};
}

Expected<void> WindowsHost::RestoreAttributes(std::string_view name, const FileStatus& file,
                                              std::uint32_t attributes) {
  auto path = PathOf(name);
  if (!path) return path.error();
  const UniqueHandle handle =
      OpenToLookAt(*path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, Links::kNameItself);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle || !GetFileInformationByHandle(handle.get(), &info)) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kOpen, error), error, name, *path);
  }
  if (!StatusOf(info).SameFileAs(file)) return HostError{dos_error::kFileNotFound};
  if (!SetAttributesOf(handle.get(), attributes)) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kOpen, error), error, name, *path);
  }
  return {};
}

Expected<void> WindowsHost::RestoreEmpty(std::string_view name, const FileStatus& former) {
  auto path = PathOf(name);
  if (!path) return path.error();
  const UniqueHandle handle(CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        Settable(former.attributes), nullptr));
  if (!handle) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kOpen, error), error, name, *path);
  }
  return {};
}

Expected<bool> WindowsHost::MoveByLink(std::string_view source, std::string_view destination,
                                       const FileStatus& probed) {
  if (!options_.comspec.empty()) return false;  // another interpreter places the file
  auto sourcePath = PathOf(source);
  if (!sourcePath) return false;
  auto targetPath = PathOf(destination);
  if (!targetPath) return targetPath.error();

  BY_HANDLE_FILE_INFORMATION now{};
  {
    const UniqueHandle in = OpenToLookAt(*sourcePath, FILE_READ_ATTRIBUTES, Links::kNameItself);
    if (!in || GetFileType(in.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(in.get(), &now))
      return false;
  }
  const FileStatus seen = StatusOf(now);
  // A second link would keep the bytes where another name sees them, a
  // read-only source must still refuse its deletion, and a file that
  // changed since its probe may still be being written: copy those.
  if ((now.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      !seen.SameFileAs(probed) || seen.links != 1 || IsReadOnly(now.dwFileAttributes) ||
      seen.size != probed.size || seen.modifiedNanoseconds != probed.modifiedNanoseconds)
    return false;
  const std::wstring directory = DirectoryOfPath(FullPathOf(*targetPath));
  {
    const UniqueHandle target = OpenToLookAt(directory, FILE_READ_ATTRIBUTES, Links::kFollow);
    BY_HANDLE_FILE_INFORMATION there{};
    if (!target || !GetFileInformationByHandle(target.get(), &there) ||
        there.dwVolumeSerialNumber != now.dwVolumeSerialNumber)
      return false;
  }

  const DWORD formerAttributes = Settable(now.dwFileAttributes);
  const bool newAttributes = formerAttributes != kNewFileAttributes;
  if (newAttributes && !SetFileAttributesW(sourcePath->c_str(), kNewFileAttributes)) return false;
  auto giveAttributesBack = [&] {
    if (newAttributes) SetFileAttributesW(sourcePath->c_str(), formerAttributes);
  };
  SweepOnce(PlacementOptions{locked_, &swept_}, directory);

  TemporaryFile temporary = TemporaryIn(directory);
  const int linked = temporary.Name([&](const std::string& name) {
    return CreateHardLinkW(PathInDirectory(directory, WideName(name)).c_str(), sourcePath->c_str(),
                           nullptr)
               ? NameTry{NameTry::kMade}
               : Tried(GetLastError());
  });
  if (linked != 0) {
    const DWORD error = static_cast<DWORD>(linked);
    giveAttributesBack();
    // Every name taken, another volume after all, or a file system
    // without links.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS || error == ERROR_NOT_SAME_DEVICE ||
        error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_TOO_MANY_LINKS ||
        error == ERROR_ACCESS_DENIED)
      return false;
    return FromLastError(Operation::kOpen, error);
  }
  if (const int moved = temporary.Commit([&](const std::string& name) {
        return MoveFileExW(PathInDirectory(directory, WideName(name)).c_str(), targetPath->c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? 0
                   : static_cast<int>(GetLastError());
      });
      moved != 0) {
    const DWORD error = static_cast<DWORD>(moved);
    // The link goes before the source gets its attributes back, which may
    // make it read-only.
    temporary.RollBack();
    giveAttributesBack();
    return Explain(DosErrorFor(Operation::kOpen, error), error, destination, *targetPath);
  }
  // The file is in place; its name may not survive a power cut until the
  // directory is flushed.
  if (auto flushed = FlushDirectory(destination); !flushed) return flushed.error();
  return true;
}

Expected<CommandReport> WindowsHost::RunCommand(std::string_view command) {
  if (!options_.comspec.empty()) return RunCopyThroughInterpreter(options_.comspec, command, directory_);
  const CopyOutcome outcome = RunBuiltinCommand(
      command,
      [this](std::string_view source, std::string_view destination) {
        ProgressLine line([this](std::string_view bytes) { WriteError(bytes); },
                          ErrorsAtAConsole(), options_.progressAfter);
        PlacementOptions placement{locked_, &swept_};
        placement.progress = [&](std::uint64_t copied, std::uint64_t total) {
          line.ShowCopy(copied, total);
        };
        return CopyFileAtomically(source, destination, placement, directory_);
      },
      [this](std::string_view bytes) { WriteConsole(bytes); });
  return CommandReport{outcome.reason, outcome.sourceAtFault};
}

Expected<std::unique_ptr<BoardLock>> WindowsHost::LockBoard(std::string_view directory,
                                                            LockTurn turn) {
  const std::string name = BoardLockName(directory);
  auto path = PathOf(name);
  if (!path) return path.error();
  // Shared both ways, so that a second run and the board's own programs
  // open it as they always do; the lock, not the open, excludes. Opened to
  // read only, so that a program opening it to write while denying others
  // the right to write is not refused for the lock's sake.
  UniqueHandle handle(CreateFileW(path->c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    const DWORD error = GetLastError();
    return Explain(DosErrorFor(Operation::kOpen, error), error, name, *path);
  }
  if (GetFileType(handle.get()) != FILE_TYPE_DISK)
    return HostError{dos_error::kPathFileAccessError, 0, Shown(FullPathOf(*path)) + " is not a regular file"};

  // The lock is the byte at BoardLockOffset, which no program reads or
  // writes (Windows enforces a byte's lock on every read and write of it);
  // a run that waits holds a shared lock on the byte after it, which a run
  // taking the lock again looks at first.
  constexpr DWORD kLockByte = static_cast<DWORD>(BoardLockOffset());
  constexpr DWORD kWaitersByte = kLockByte + 1;
  const auto at = [](DWORD offset) {
    OVERLAPPED where{};
    where.Offset = offset;
    return where;
  };
  LockWait wait;
  wait.tryOnce = [&]() -> LockTry {
    OVERLAPPED where = at(kLockByte);
    if (LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &where))
      return {LockTry::kTaken};
    const DWORD error = GetLastError();
    if (LockingUnsupported(error))
      return {LockTry::kUnsupported, static_cast<int>(error), "LockFileEx: " + ReasonFor(error)};
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      return {LockTry::kBusy, static_cast<int>(error)};
    return {LockTry::kFailed, static_cast<int>(error)};
  };
  bool announced = false;
  wait.announce = [&] {
    OVERLAPPED where = at(kWaitersByte);
    announced = LockFileEx(handle.get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
  };
  wait.withdraw = [&] {
    if (!announced) return;
    OVERLAPPED where = at(kWaitersByte);
    UnlockFileEx(handle.get(), 0, 1, 0, &where);
    announced = false;
  };
  wait.othersWaiting = [&] {
    // Another's shared mark is what keeps an exclusive one from being set.
    OVERLAPPED where = at(kWaitersByte);
    if (!LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &where))
      return GetLastError() == ERROR_LOCK_VIOLATION;
    where = at(kWaitersByte);
    UnlockFileEx(handle.get(), 0, 1, 0, &where);
    return false;
  };
  wait.yieldToWaiters = turn == LockTurn::kAfterWaiters;
  wait.endIfInterrupted = [this] { EndIfInterrupted(); };
  wait.explain = [&](int error) {
    return Explain(DosErrorFor(Operation::kOpen, static_cast<DWORD>(error)), static_cast<DWORD>(error),
                   name, *path);
  };
  wait.shownPath = Shown(FullPathOf(*path));
  wait.timeout = options_.lockTimeout;
  wait.writeError = [this](std::string_view bytes) { WriteError(bytes); };
  wait.watched = ErrorsAtAConsole();
  wait.progressAfter = options_.progressAfter;
  auto waited = WaitForBoardLock(wait);
  if (!waited) return waited.error();
  StopInterruptions();
  if (!waited->held) return std::unique_ptr<BoardLock>(std::make_unique<UnheldLock>(waited->whyNotHeld));
  locked_ = true;
  return std::unique_ptr<BoardLock>(std::make_unique<FileLock<UniqueHandle>>(std::move(handle)));
}

void WindowsHost::EndIfInterrupted() {
  if (!options_.ownsInterruptions || locked_ || !pendingInterruption) return;
  // As Ctrl-C ends a console program that does not handle it.
  ExitProcess(130);
}

void WindowsHost::StopInterruptions() {
  if (!options_.ownsInterruptions) return;
  EndIfInterrupted();
  // A program that stops itself keeps recording them.
  if (!options_.stopsBetweenBatches) interruptionsIgnored = true;
}

// As Ctrl-C's SIGINT, which a console program that does not handle it
// ends with.
int WindowsHost::InterruptionAsked() {
  return options_.ownsInterruptions && pendingInterruption ? 2 : 0;
}

// The file system's own short name, which every program, the interpreter
// too, knows: `alias` is not needed.
Expected<FileAlias> WindowsHost::NameHostFile(std::string_view root, std::string_view hostName,
                                              std::string_view /*alias*/) {
  std::string directory(root);
  if (!directory.ends_with('\\')) directory += '\\';
  const std::wstring full = WideFromCodePage437(directory + std::string(hostName));
  const DWORD needed = GetShortPathNameW(full.c_str(), nullptr, 0);
  std::wstring shortPath(needed, L'\0');
  if (needed == 0 || GetShortPathNameW(full.c_str(), shortPath.data(), needed) == 0) {
    const DWORD error = GetLastError();
    return Explain(error == ERROR_FILE_NOT_FOUND ? dos_error::kFileNotFound
                                                 : DosErrorFor(Operation::kOpen, error),
                   error, directory + std::string(hostName), full);
  }
  shortPath.resize(shortPath.find(L'\0') == std::wstring::npos ? shortPath.size()
                                                                 : shortPath.find(L'\0'));
  const std::string name = CodePage437FromWide(shortPath.substr(shortPath.find_last_of(L"\\/") + 1));
  if (!IsValidShortFileName(name))
    return HostError{dos_error::kBadFileName, 0,
                     directory + std::string(hostName) +
                         ": the file system keeps no short name for it (8.3 names are off on its volume)"};
  return FileAlias{directory + name, true};
}

std::string WindowsHost::HostPathOf(std::string_view name) {
  auto path = PathOf(name);
  return path ? Shown(FullPathOf(*path)) : std::string();
}

// The command line is read as code page 437 already (see host_factory.cpp).
std::string WindowsHost::BoardText(std::string_view typed) { return std::string(typed); }

std::string WindowsHost::BoardTextOfFile(std::string_view bytes) {
  const bool pastAscii = std::any_of(bytes.begin(), bytes.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (!pastAscii || bytes.size() > 0x7FFFFFFF) return std::string(bytes);
  const int size = static_cast<int>(bytes.size());
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (wide <= 0) return std::string(bytes);  // not UTF-8: code page 437 already
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), wide);
  return CodePage437FromWide(text);
}

// The console shows code page 437 as it is.
std::string WindowsHost::ShownText(std::string_view board) { return std::string(board); }

bool WindowsHost::ErrorsAtAConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool HandleControlEvent(unsigned long event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return false;
  if (!interruptionsIgnored) pendingInterruption = true;
  return true;
}

void CatchInterruptions() { SetConsoleCtrlHandler(ControlHandler, TRUE); }

namespace {

// A name the board's names and the interpreter's command line can hold.
bool TakenByDos(const std::string& name) {
  return name.find(' ') == std::string::npos && static_cast<bool>(ParseDosName(name));
}

// The DOS name of the directory `path`: its own, or where DOS cannot take
// that, its short name, as DOS programs see a long name; its own again
// where the volume keeps no short name DOS can take.
std::string DosNameOfDirectory(const std::wstring& path) {
  const std::string own = Shown(path);
  if (TakenByDos(own)) return own;
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return own;
  std::wstring shortPath(size, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), shortPath.data(), size);
  if (length == 0 || length >= size) return own;
  shortPath.resize(length);
  const std::string shortName = Shown(shortPath);
  return TakenByDos(shortName) ? shortName : own;
}

}  // namespace

// Windows names are DOS names already: the path itself, made full, names
// the file, its directory by its short name where DOS cannot take its own,
// and no drive is mapped.
Expected<MappedPath> WindowsHost::MapDrive(char /*letter*/, std::string_view hostPath) {
  const std::wstring full = FullPathOf(WideFromCodePage437(hostPath));
  const std::wstring real = FinalPathOf(full);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return HostError{dos_error::kFileNotFound, static_cast<int>(error),
                     std::string(hostPath) + ": " + ReasonFor(error)};
  }
  MappedPath mapped;
  mapped.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  mapped.hostPath = Shown(real.empty() ? full : real);
  if (!mapped.directory && IsDevice(full))
    return HostError{dos_error::kDeviceUnavailable, 0,
                     std::string(hostPath) + " is neither a regular file nor a directory"};
  mapped.root = DosNameOfDirectory(mapped.directory ? full : DirectoryOfPath(full));
  if (!mapped.root.ends_with('\\')) mapped.root += '\\';
  // A file keeps its own name: the board's name for it is made from that.
  mapped.dosName = mapped.root;
  if (!mapped.directory) mapped.dosName += Shown(full.substr(full.find_last_of(L'\\') + 1));
  mapped.hostDirectory = mapped.directory ? mapped.hostPath : Shown(DirectoryOfPath(real.empty() ? full : real));
  return mapped;
}

namespace {

// One argument as the C runtime splits a command line: quoted where it
// holds a blank or a quote, with the backslashes before a quote doubled.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

Expected<int> WindowsHost::RunProgram(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return HostError{dos_error::kFileNotFound, ERROR_FILE_NOT_FOUND};
  std::wstring commandLine;
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) commandLine += L' ';
    AppendQuoted(commandLine, WideFromCodePage437(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    const DWORD error = GetLastError();
    return HostError{DosErrorFor(Operation::kStartProgram, error), static_cast<int>(error)};
  }
  const UniqueHandle child(process.hProcess);
  const UniqueHandle thread(process.hThread);
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  return static_cast<int>(code);
}

}  // namespace quillet::windows
