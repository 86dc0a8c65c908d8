#include "platform/windows/last_error_map.h"

#include <gtest/gtest.h>

#include "platform/windows/win32.h"

namespace quillet::windows {
namespace {

TEST(LastErrorMap, EachErrorHasItsDosNumber) {
  struct Case {
    Operation op;
    DWORD error;
    int number;
  };
  const Case cases[] = {
      {Operation::kOpen, ERROR_PATH_NOT_FOUND, 76},
      {Operation::kDelete, ERROR_PATH_NOT_FOUND, 76},
      {Operation::kDelete, ERROR_FILE_NOT_FOUND, 53},
      {Operation::kOpen, ERROR_FILE_NOT_FOUND, 75},
      {Operation::kReadWrite, ERROR_FILE_NOT_FOUND, 75},
      {Operation::kOpen, ERROR_ACCESS_DENIED, 75},
      {Operation::kDelete, ERROR_ACCESS_DENIED, 75},
      {Operation::kOpen, ERROR_SHARING_VIOLATION, 70},
      {Operation::kDelete, ERROR_SHARING_VIOLATION, 70},
      {Operation::kReadWrite, ERROR_LOCK_VIOLATION, 70},
      {Operation::kOpen, ERROR_WRITE_PROTECT, 70},
      {Operation::kOpen, ERROR_NOT_READY, 71},
      {Operation::kReadWrite, ERROR_NOT_READY, 71},
      {Operation::kOpen, ERROR_UNRECOGNIZED_MEDIA, 72},
      {Operation::kOpen, ERROR_NOT_DOS_DISK, 72},
      {Operation::kReadWrite, ERROR_CRC, 57},
      {Operation::kReadWrite, ERROR_SEEK, 57},
      {Operation::kReadWrite, ERROR_SECTOR_NOT_FOUND, 57},
      {Operation::kClose, ERROR_GEN_FAILURE, 57},
      {Operation::kReadWrite, ERROR_DISK_FULL, 61},
      {Operation::kClose, ERROR_HANDLE_DISK_FULL, 61},
      {Operation::kOpen, ERROR_INVALID_NAME, 64},
      {Operation::kOpen, ERROR_TOO_MANY_OPEN_FILES, 67},
      {Operation::kReadWrite, ERROR_INVALID_HANDLE, 75},
      {Operation::kOpen, ERROR_BAD_NETPATH, 75},
      {Operation::kOther, ERROR_INVALID_PARAMETER, 75},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosErrorFor(c.op, c.error), c.number)
        << "operation " << static_cast<int>(c.op) << " error " << c.error;
}

}  // namespace
}  // namespace quillet::windows
