/*
 * Turns an error number into its fixed text by searching a small table from the top. The returned
 * view points at a string literal, so it stays valid for the whole run and the caller frees
 * nothing.
 */
#include "platform/dos_error.h"

#include <array>
#include <utility>

namespace quillet::dos_error {

std::string_view Message(int number) {
  // The stated size must grow with the rows. A size larger than the rows leaves entries of number
  // 0 with empty text, and Message(0) would then return that instead of the fallback.
  static constexpr std::array<std::pair<int, std::string_view>, 17> kMessages{{
      {kIllegalFunctionCall, "Illegal function call"},
      {kOutOfMemory, "Out of memory"},
      {kOutOfStringSpace, "Out of string space"},
      {kDeviceFault, "Device fault"},
      {kFileNotFound, "File not found"},
      {kDeviceIoError, "Device I/O error"},
      {kDiskFull, "Disk full"},
      {kBadRecordNumber, "Bad record number"},
      {kBadFileName, "Bad file name"},
      {kTooManyFiles, "Too many files"},
      {kDeviceUnavailable, "Device unavailable"},
      {kPermissionDenied, "Permission denied"},
      {kDiskNotReady, "Disk not ready"},
      {kDiskMediaError, "Disk-media error"},
      {kAdvancedFeatureUnavailable, "Advanced feature unavailable"},
      {kPathFileAccessError, "Path/File access error"},
      {kPathNotFound, "Path not found"},
  }};
  for (const auto& [n, text] : kMessages)
    if (n == number) return text;
  return "Unprintable error";
}

}  // namespace quillet::dos_error
