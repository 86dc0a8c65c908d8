// The DOS error numbers that the host and the file layer raise.
//
// These are the numbers and texts that the board's tools show; a sysop's
// script sees the number as the exit code of a failed run.
#pragma once

#include <string_view>

namespace quillet::dos_error {

inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kOutOfStringSpace = 14;
inline constexpr int kDeviceFault = 25;
inline constexpr int kFileNotFound = 53;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kBadRecordNumber = 63;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kAdvancedFeatureUnavailable = 73;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;

// Returns the message of an error number, or "Unprintable error" for a
// number that has none.
std::string_view Message(int number);

}  // namespace quillet::dos_error
