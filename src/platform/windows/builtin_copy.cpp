/*
 * Copies a file so that its target holds either its old content or the complete new one.
 * CopyFileAtomically opens the source, settles the target's path and sweeps leftovers, then writes
 * into a PendingCopy in the target's directory. The modification time is set on the open handle
 * before Publish flushes, closes and renames. Every return before a successful rename drops the
 * PendingCopy, if there is one, and with it the temporary file.
 */
#include "platform/windows/builtin_copy.h"

#include <vector>

#include "platform/temporary_file.h"
#include "platform/dos_name.h"
#include "platform/windows/last_error_map.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_path.h"
#include "platform/windows/win32.h"

namespace quillet::windows {
namespace {

constexpr DWORD kCopyBuffer = 1 << 20;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

CopyOutcome Failed(std::string message, std::string reason, bool sourceAtFault = false) {
  return CopyOutcome{std::move(message), std::move(reason), sourceAtFault};
}

CopyOutcome WriteFailure(DWORD error) {
  return Failed(error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL
                    ? "Insufficient disk space"
                    : "Write failure",
                ReasonFor(error));
}

struct CopyError {
  DWORD error = 0;       // 0 when the copy is whole
  bool reading = false;  // the source failed, not the target
};

// Copies from the current position of `in` to its end.
CopyError CopyBytes(HANDLE in, HANDLE out,
                    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  std::vector<char> buffer(kCopyBuffer);
  LARGE_INTEGER size{};
  // An unknown size only makes the reported total 0; the loop ends at the end of the file, not at
  // this count.
  const std::uint64_t total = GetFileSizeEx(in, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  std::uint64_t copied = 0;
  while (true) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), kCopyBuffer, &got, nullptr)) return {GetLastError(), true};
    // A successful read of no bytes marks the end of the file.
    if (got == 0) return {};
    copied += got;
    // The count is of bytes read, reported before this block is written.
    if (progress) progress(copied, total);
    // A write may take only part of the block, so the next one goes on from `done`.
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!WriteFile(out, buffer.data() + done, got - done, &put, nullptr))
        return {GetLastError(), false};
      // A write that succeeds without taking a byte would repeat forever, so it ends the copy as a
      // full disk.
      if (put == 0) return {ERROR_DISK_FULL, false};
      done += put;
    }
  }
}

// The copy in the making, under a temporary name beside its target, which
// it takes only when complete.
class PendingCopy {
 public:
  explicit PendingCopy(const std::wstring& directory)
      : directory_(directory), temporary_(TemporaryIn(directory)) {
    // Name calls this at once for each try. CREATE_NEW fails where the name exists, so another
    // run's file is never opened or cut short, and that error leads to the next name.
    openError_ = static_cast<DWORD>(temporary_.Name([&](const std::string& name) {
      out_ = UniqueHandle(CreateFileW(PathInDirectory(directory_, WideName(name)).c_str(), GENERIC_WRITE,
                                      0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      return out_ ? NameTry{NameTry::kMade} : Tried(GetLastError());
    }));
  }
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;

  HANDLE handle() const { return out_.get(); }
  // The Win32 error of the failed create, 0 when the copy could be started.
  DWORD openError() const { return out_ ? 0 : openError_; }

  // Flushes the finished copy and puts it in place of `target`; returns 0
  // or the Win32 error. On failure the temporary file is removed when the
  // copy is dropped.
  DWORD Publish(const std::wstring& target) {
    // The order matters: flushing needs the open handle, and the rename needs it closed, because
    // the file was opened with no sharing. A failure of either step returns before Commit, so the
    // temporary name is still there to be removed.
    if (!FlushFileBuffers(out_.get())) return GetLastError();
    if (!out_.Close()) return GetLastError();
    return static_cast<DWORD>(temporary_.Commit([&](const std::string& name) {
      return MoveFileExW(PathInDirectory(directory_, WideName(name)).c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                 ? 0
                 : static_cast<int>(GetLastError());
    }));
  }

 private:
  std::wstring directory_;
  // Declared before the handle, so that the file is closed before its
  // name is removed.
  TemporaryFile temporary_;
  UniqueHandle out_;
  DWORD openError_ = 0;
};

}  // namespace

// Widening each char by itself is right for temporary names, which are plain ASCII.
std::wstring WideName(const std::string& name) { return std::wstring(name.begin(), name.end()); }

NameTry Tried(DWORD error) {
  // These two errors send Name on to the next number; any other stops it at once.
  const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  return {taken ? NameTry::kTaken : NameTry::kFailed, static_cast<int>(error)};
}

TemporaryFile TemporaryIn(const std::wstring& directory) {
  // The directory is captured by value because the callback is kept in the TemporaryFile and runs
  // after this function has returned.
  return TemporaryFile(GetCurrentProcessId(), [directory](const std::string& name) {
    DeleteFileW(PathInDirectory(directory, WideName(name)).c_str());
  });
}

void SweepLeftovers(const std::wstring& directory) {
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileW(PathInDirectory(directory, L".quillet-*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  // The names are collected first and deleted once the search is closed, so that the deletions do
  // not change the directory while it is being listed.
  std::vector<std::wstring> leftovers;
  do {
    // The pattern also matches short names, and "*" matches nothing.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        IsTemporaryFileName(std::wstring_view(found.cFileName)))
      leftovers.push_back(PathInDirectory(directory, found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const std::wstring& leftover : leftovers) DeleteFileW(leftover.c_str());
}

void SweepOnce(const PlacementOptions& options, const std::wstring& directory) {
  // The key is the path's own code units, so that no two paths share one.
  const std::string key(reinterpret_cast<const char*>(directory.data()),
                        directory.size() * sizeof(wchar_t));
  if (options.SweepDue(key)) SweepLeftovers(directory);
}

CopyOutcome CopyFileAtomically(std::string_view source, std::string_view destination,
                               PlacementOptions options, const std::wstring& currentDirectory) {
  const auto pathOf = [&](std::string_view name) -> Expected<std::wstring> {
    auto path = WidePathOf(name);
    if (!path) return path.error();
    return AnchoredPath(currentDirectory, *path);
  };
  const std::string notFound = "File not found - " + std::string(source);
  const auto sourcePath = pathOf(source);
  if (!sourcePath) return Failed(notFound, "the source cannot be named", true);
  const UniqueHandle in(CreateFileW(sourcePath->c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return Failed(notFound, ReasonFor(GetLastError()), true);
  FILETIME modified{};
  // Devices such as NUL and pipes open too, but are not of the disk type. The time read here is
  // given to the copy later.
  if (GetFileType(in.get()) != FILE_TYPE_DISK || !GetFileTime(in.get(), nullptr, nullptr, &modified))
    return Failed(notFound, "the source is not a regular file", true);

  const CopyOutcome invalidDirectory = Failed("Invalid directory", "no such directory");
  auto targetPath = pathOf(destination);
  if (!targetPath) return invalidDirectory;
  const DWORD targetAttributes = GetFileAttributesW(targetPath->c_str());
  const bool isDirectory = targetAttributes != INVALID_FILE_ATTRIBUTES &&
                           (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A trailing separator says the destination is a directory; never a file.
  const bool namesDirectory = !destination.empty() && IsSeparator(destination.back());
  // With no directory NEW, the destination "NEW\" is refused here instead of making a file called
  // NEW.
  if (namesDirectory && !isDirectory) return invalidDirectory;
  if (isDirectory) {
    // Copying "A.TXT" to the directory "UP" makes the target "UP\A.TXT". The attributes are then
    // read again, since the path now names another entry.
    targetPath = pathOf(std::string(destination) + "\\" + std::string(LastComponentOf(source)));
    if (!targetPath) return invalidDirectory;
  }
  // As DOS's COPY does, a read-only target is never overwritten.
  const DWORD existing = GetFileAttributesW(targetPath->c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) != 0)
    return Failed("Access denied", "the file in the way is read-only");
  const std::wstring directory = DirectoryOfPath(*targetPath);
  // The sweep runs before the new temporary file is made, as that file's own name would match the
  // pattern.
  SweepOnce(options, directory);

  PendingCopy out(directory);
  // The path not being found means that the target's parent directory is missing, so it gets the
  // same message as a bad directory.
  if (const DWORD error = out.openError(); error != 0)
    return error == ERROR_PATH_NOT_FOUND ? invalidDirectory
                                         : Failed("Access denied", ReasonFor(error));
  const CopyError copied = CopyBytes(in.get(), out.handle(), options.progress);
  // Only a failed read puts the source at fault; a failed write goes on to WriteFailure with the
  // later steps' errors.
  if (copied.error != 0 && copied.reading)
    return Failed("Read failure", "reading the source: " + ReasonFor(copied.error), true);
  DWORD error = copied.error;
  // The time is set after the last write, which would otherwise change it, and before Publish
  // closes the handle.
  if (error == 0 && !SetFileTime(out.handle(), nullptr, nullptr, &modified)) error = GetLastError();
  if (error == 0) error = out.Publish(*targetPath);
  if (error != 0) return WriteFailure(error);
  return CopyOutcome{"1 file(s) copied", "", false};
}

}  // namespace quillet::windows
