/*
 * Checks the mapping from Win32 errors to DOS error numbers at two levels: ConditionOf names the
 * condition behind an error, and DosErrorFor gives the number for that error in a given operation.
 * The expected numbers come from the shared helper in testing/condition_numbers.h, so the table
 * here lists only errors and conditions.
 */
#include "platform/windows/last_error_map.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/windows/win32.h"
#include "testing/condition_numbers.h"

namespace quillet::windows {
namespace {

using testing::ExpectedNumber;
using testing::kOperations;

// Each Win32 error names one condition, and gives that condition's number
// in every operation: the number the POSIX host gives for it too.
TEST(LastErrorMap, EachErrorGivesItsConditionsNumbers) {
  struct Case {
    DWORD error;
    Condition condition;
  };
  // Several errors may share a condition, as ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL both mean
  // no room. The last three have no condition of their own here and must fall to kOther.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, Condition::kMissing},
      {ERROR_PATH_NOT_FOUND, Condition::kMissingDirectory},
      {ERROR_DIRECTORY, Condition::kMissingDirectory},
      {ERROR_CANT_RESOLVE_FILENAME, Condition::kLinkLoop},
      {ERROR_ACCESS_DENIED, Condition::kAccessRefused},
      {ERROR_WRITE_PROTECT, Condition::kReadOnlyVolume},
      {ERROR_DISK_FULL, Condition::kNoRoom},
      {ERROR_HANDLE_DISK_FULL, Condition::kNoRoom},
      {ERROR_FILE_TOO_LARGE, Condition::kFileTooLarge},
      {ERROR_TOO_MANY_OPEN_FILES, Condition::kTooManyOpenFiles},
      {ERROR_INVALID_NAME, Condition::kBadName},
      {ERROR_FILENAME_EXCED_RANGE, Condition::kBadName},
      {ERROR_CRC, Condition::kIoError},
      {ERROR_SEEK, Condition::kIoError},
      {ERROR_SECTOR_NOT_FOUND, Condition::kIoError},
      {ERROR_GEN_FAILURE, Condition::kIoError},
      {ERROR_READ_FAULT, Condition::kIoError},
      {ERROR_WRITE_FAULT, Condition::kIoError},
      {ERROR_INVALID_DRIVE, Condition::kNoSuchDevice},
      {ERROR_DEV_NOT_EXIST, Condition::kNoSuchDevice},
      {ERROR_NOT_READY, Condition::kNotReady},
      {ERROR_UNRECOGNIZED_MEDIA, Condition::kUnreadableMedium},
      {ERROR_NOT_DOS_DISK, Condition::kUnreadableMedium},
      {ERROR_SHARING_VIOLATION, Condition::kInUse},
      {ERROR_LOCK_VIOLATION, Condition::kInUse},
      {ERROR_NOT_ENOUGH_MEMORY, Condition::kOutOfMemory},
      {ERROR_OUTOFMEMORY, Condition::kOutOfMemory},
      {ERROR_INVALID_HANDLE, Condition::kOther},
      {ERROR_BAD_NETPATH, Condition::kOther},
      {ERROR_INVALID_PARAMETER, Condition::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConditionOf(c.error), c.condition) << "error " << c.error;
    // The index picks the operation and also its number in ExpectedNumber, so both must keep the
    // order of kOperations.
    for (std::size_t i = 0; i < kOperations.size(); ++i)
      EXPECT_EQ(DosErrorFor(kOperations[i], c.error), ExpectedNumber(c.condition, i))
          << "error " << c.error << " operation " << i;
  }
}

}  // namespace
}  // namespace quillet::windows
