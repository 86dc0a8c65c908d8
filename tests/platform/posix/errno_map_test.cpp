/*
 * Checks both steps from a POSIX errno to a DOS error number: ConditionOf sorts the errno into a
 * condition, and DosErrorFor must then give the number that the shared test table holds for that
 * condition in the operation asked about.
 */
#include "platform/posix/errno_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>

#include "testing/condition_numbers.h"

namespace quillet::posix {
namespace {

using testing::ExpectedNumber;
using testing::kOperations;

// Each errno names one condition, and gives that condition's number in
// every operation.
TEST(ErrnoMap, EachErrorGivesItsConditionsNumbers) {
  struct Case {
    int error;
    Condition condition;
  };
  // Several errnos may share a condition, as EACCES, EPERM and EISDIR do. EBUSY, EBADF and ETXTBSY
  // fall to kOther.
  const Case cases[] = {
      {ENOENT, Condition::kMissing},
      {ENOTDIR, Condition::kMissingDirectory},
      {ELOOP, Condition::kLinkLoop},
      {EACCES, Condition::kAccessRefused},
      {EPERM, Condition::kAccessRefused},
      {EISDIR, Condition::kAccessRefused},
      {EROFS, Condition::kReadOnlyVolume},
      {ENOSPC, Condition::kNoRoom},
      {EDQUOT, Condition::kNoRoom},
      {EFBIG, Condition::kFileTooLarge},
      {EMFILE, Condition::kTooManyOpenFiles},
      {ENFILE, Condition::kTooManyOpenFiles},
      {ENAMETOOLONG, Condition::kBadName},
      {EIO, Condition::kIoError},
      {ENXIO, Condition::kNoSuchDevice},
      {ENODEV, Condition::kNoSuchDevice},
      {ENOMEM, Condition::kOutOfMemory},
      {EBUSY, Condition::kOther},
      {EBADF, Condition::kOther},
      {ETXTBSY, Condition::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConditionOf(c.error), c.condition) << "errno " << c.error;
    // The index picks the operation here and its column in ExpectedNumber, so both must keep the
    // same order of operations.
    for (std::size_t i = 0; i < kOperations.size(); ++i)
      EXPECT_EQ(DosErrorFor(kOperations[i], c.error), ExpectedNumber(c.condition, i))
          << "errno " << c.error << " operation " << i;
  }
}

}  // namespace
}  // namespace quillet::posix
