#include "platform/posix/errno_map.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quillet::posix {
namespace {

TEST(ErrnoMap, EachOperationHasItsOwnNumbers) {
  struct Case {
    Operation op;
    int error;
    int number;
  };
  const Case cases[] = {
      {Operation::kOpen, ENOENT, 76},      {Operation::kOpen, ENOTDIR, 76},
      {Operation::kOpen, ELOOP, 76},       {Operation::kOpen, EACCES, 75},
      {Operation::kOpen, EPERM, 75},       {Operation::kOpen, EISDIR, 75},
      {Operation::kOpen, EROFS, 70},       {Operation::kOpen, ENOSPC, 67},
      {Operation::kOpen, EDQUOT, 67},      {Operation::kOpen, EMFILE, 67},
      {Operation::kOpen, ENFILE, 67},      {Operation::kOpen, ENAMETOOLONG, 64},
      {Operation::kOpen, EIO, 57},         {Operation::kOpen, EBUSY, 75},
      {Operation::kReadWrite, ENOSPC, 61}, {Operation::kReadWrite, EDQUOT, 61},
      {Operation::kReadWrite, EFBIG, 61},  {Operation::kReadWrite, EIO, 57},
      {Operation::kReadWrite, EROFS, 70},  {Operation::kReadWrite, EBADF, 75},
      {Operation::kDelete, ENOENT, 53},    {Operation::kDelete, ENOTDIR, 53},
      {Operation::kDelete, EACCES, 75},    {Operation::kDelete, EPERM, 75},
      {Operation::kDelete, EBUSY, 75},     {Operation::kOther, ENOENT, 75},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosErrorFor(c.op, c.error), c.number)
        << "operation " << static_cast<int>(c.op) << " errno " << c.error;
}

}  // namespace
}  // namespace quillet::posix
