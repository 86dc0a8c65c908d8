#include "platform/windows/last_error_map.h"

#include "platform/dos_error.h"
#include "platform/windows/code_page_437.h"
#include "platform/windows/win32.h"

namespace quillet::windows {

int DosErrorFor(Operation op, unsigned long error) {
  using namespace dos_error;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      // Only a delete can miss its file: every open creates it.
      return op == Operation::kDelete ? kFileNotFound : kPathFileAccessError;
    case ERROR_PATH_NOT_FOUND:
      return kPathNotFound;
    case ERROR_ACCESS_DENIED:
      return kPathFileAccessError;
    // Another process holds the file or a range of it, or the medium is
    // write-protected: DOS under SHARE says the same.
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_WRITE_PROTECT:
      return kPermissionDenied;
    case ERROR_NOT_READY:
      return kDiskNotReady;
    case ERROR_UNRECOGNIZED_MEDIA: case ERROR_NOT_DOS_DISK:
      return kDiskMediaError;
    case ERROR_CRC: case ERROR_SEEK: case ERROR_SECTOR_NOT_FOUND: case ERROR_GEN_FAILURE:
      return kDeviceIoError;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL:
      return kDiskFull;
    case ERROR_INVALID_NAME:
      return kBadFileName;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kTooManyFiles;
    default:
      return kPathFileAccessError;
  }
}

}  // namespace quillet::windows

namespace quillet::windows {

std::string ReasonFor(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' ||
                             reason.back() == L' ' || reason.back() == L'.'))
    reason.pop_back();
  if (reason.empty()) return "error " + std::to_string(error);
  return CodePage437FromWide(reason);
}

}  // namespace quillet::windows
