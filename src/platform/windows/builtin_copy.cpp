#include "platform/windows/builtin_copy.h"

#include <vector>

#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_path.h"
#include "platform/windows/win32.h"

namespace quillet::windows {
namespace {

constexpr DWORD kCopyBuffer = 1 << 20;

std::string_view BaseNameAsTyped(std::string_view name) {
  const auto cut = name.find_last_of("\\/:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::wstring TemporaryName(const std::wstring& directory, int attempt) {
  return PathInDirectory(directory, L".quillet-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(attempt) + L".tmp");
}

std::string WriteFailure(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? "Insufficient disk space"
                                                                      : "Write failure";
}

// Copies from the current position of `in` to its end. Returns 0 or the
// Win32 error.
DWORD CopyBytes(HANDLE in, HANDLE out) {
  std::vector<char> buffer(kCopyBuffer);
  while (true) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), kCopyBuffer, &got, nullptr)) return GetLastError();
    if (got == 0) return 0;
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!WriteFile(out, buffer.data() + done, got - done, &put, nullptr)) return GetLastError();
      if (put == 0) return ERROR_DISK_FULL;
      done += put;
    }
  }
}

// The copy in the making, under a temporary name beside its target, which
// it takes only when complete.
class PendingCopy {
 public:
  explicit PendingCopy(const std::wstring& directory) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = TemporaryName(directory, attempt);
      out_ = UniqueHandle(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
      if (out_) return;
      openError_ = GetLastError();
      if (openError_ != ERROR_FILE_EXISTS && openError_ != ERROR_ALREADY_EXISTS) break;
    }
    path_.clear();
  }
  ~PendingCopy() {
    out_.Close();
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;

  HANDLE handle() const { return out_.get(); }
  // The Win32 error of the failed create, 0 when the copy could be started.
  DWORD openError() const { return out_ ? 0 : openError_; }

  // Flushes the finished copy and puts it in place of `target`; returns 0
  // or the Win32 error. On failure the destructor removes what was written.
  DWORD Publish(const std::wstring& target) {
    if (!FlushFileBuffers(out_.get())) return GetLastError();
    if (!out_.Close()) return GetLastError();
    if (!MoveFileExW(path_.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return GetLastError();
    path_.clear();
    return 0;
  }

 private:
  std::wstring path_;  // empty once published, or when none could be made
  UniqueHandle out_;
  DWORD openError_ = 0;
};

}  // namespace

std::string CopyFileAtomically(std::string_view source, std::string_view destination) {
  const std::string notFound = "File not found - " + std::string(source);
  const auto sourcePath = WidePathOf(source);
  if (!sourcePath) return notFound;
  const UniqueHandle in(CreateFileW(sourcePath->c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  FILETIME modified{};
  if (!in || GetFileType(in.get()) != FILE_TYPE_DISK ||
      !GetFileTime(in.get(), nullptr, nullptr, &modified))
    return notFound;

  auto targetPath = WidePathOf(destination);
  if (!targetPath) return "Invalid directory";
  const DWORD targetAttributes = GetFileAttributesW(targetPath->c_str());
  const bool isDirectory = targetAttributes != INVALID_FILE_ATTRIBUTES &&
                           (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A trailing separator says the destination is a directory; never a file.
  const bool namesDirectory = !destination.empty() && IsSeparator(destination.back());
  if (namesDirectory && !isDirectory) return "Invalid directory";
  if (isDirectory) {
    targetPath = WidePathOf(std::string(destination) + "\\" + std::string(BaseNameAsTyped(source)));
    if (!targetPath) return "Invalid directory";
  }
  // As DOS's COPY does, a read-only target is never overwritten.
  const DWORD existing = GetFileAttributesW(targetPath->c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) != 0)
    return "Access denied";

  PendingCopy out(DirectoryOfPath(*targetPath));
  if (const DWORD error = out.openError(); error != 0)
    return error == ERROR_PATH_NOT_FOUND ? "Invalid directory" : "Access denied";
  DWORD error = CopyBytes(in.get(), out.handle());
  if (error == 0 && !SetFileTime(out.handle(), nullptr, nullptr, &modified)) error = GetLastError();
  if (error == 0) error = out.Publish(*targetPath);
  if (error != 0) return WriteFailure(error);
  return "1 file(s) copied";
}

}  // namespace quillet::windows
