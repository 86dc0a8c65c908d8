/*
 * Sorts Win32 error codes into shared conditions, and turns a code into a DOS error number or
 * readable text. DosErrorFor chains ConditionOf with DosErrorOf, so the operation plays no part
 * until the condition is chosen. ReasonFor works from the raw code instead, so codes that share a
 * condition can still be told apart in the text.
 */
#include "platform/windows/last_error_map.h"

#include "platform/windows/code_page_437.h"
#include "platform/windows/win32.h"

namespace quillet::windows {

Condition ConditionOf(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return Condition::kMissing;
    // ERROR_DIRECTORY: a name on the way is a file.
    case ERROR_PATH_NOT_FOUND: case ERROR_DIRECTORY: return Condition::kMissingDirectory;
    case ERROR_CANT_RESOLVE_FILENAME: return Condition::kLinkLoop;
    case ERROR_ACCESS_DENIED: return Condition::kAccessRefused;
    case ERROR_WRITE_PROTECT: return Condition::kReadOnlyVolume;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return Condition::kNoRoom;
    case ERROR_FILE_TOO_LARGE: return Condition::kFileTooLarge;
    case ERROR_TOO_MANY_OPEN_FILES: return Condition::kTooManyOpenFiles;
    case ERROR_INVALID_NAME: case ERROR_FILENAME_EXCED_RANGE: return Condition::kBadName;
    case ERROR_CRC: case ERROR_SEEK: case ERROR_SECTOR_NOT_FOUND: case ERROR_GEN_FAILURE:
    case ERROR_READ_FAULT: case ERROR_WRITE_FAULT:
      return Condition::kIoError;
    case ERROR_INVALID_DRIVE: case ERROR_DEV_NOT_EXIST: return Condition::kNoSuchDevice;
    case ERROR_NOT_READY: return Condition::kNotReady;
    case ERROR_UNRECOGNIZED_MEDIA: case ERROR_NOT_DOS_DISK: return Condition::kUnreadableMedium;
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: return Condition::kInUse;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: return Condition::kOutOfMemory;
    // Codes without a case still go on to DosErrorOf, as kOther.
    default: return Condition::kOther;
  }
}

int DosErrorFor(Operation op, unsigned long error) { return DosErrorOf(ConditionOf(error), op); }

std::string ReasonFor(unsigned long error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer. IGNORE_INSERTS leaves marks such as %1 alone, as no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  // The buffer came from LocalAlloc and is freed once `reason` holds its own copy.
  if (text != nullptr) LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied"; text made up of these characters alone
  // ends empty and gets the numbered form.
  while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' ||
                             reason.back() == L' ' || reason.back() == L'.'))
    reason.pop_back();
  if (reason.empty()) return "error " + std::to_string(error);
  return CodePage437FromWide(reason);
}

}  // namespace quillet::windows
