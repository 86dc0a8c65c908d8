/*
 * Turns an errno into a DOS error number in two steps: a switch picks the condition, then the
 * shared table gives the number for that condition and the operation under way.
 */
#include "platform/posix/errno_map.h"

#include <cerrno>

namespace quillet::posix {

Condition ConditionOf(int error) {
  switch (error) {
    case ENOENT: return Condition::kMissing;
    case ENOTDIR: return Condition::kMissingDirectory;
    case ELOOP: return Condition::kLinkLoop;
    case EACCES: case EPERM: case EISDIR: return Condition::kAccessRefused;
    case EROFS: return Condition::kReadOnlyVolume;
    case ENOSPC: case EDQUOT: return Condition::kNoRoom;
    case EFBIG: return Condition::kFileTooLarge;
    case EMFILE: case ENFILE: return Condition::kTooManyOpenFiles;
    case ENAMETOOLONG: return Condition::kBadName;
    case EIO: return Condition::kIoError;
    case ENXIO: case ENODEV: return Condition::kNoSuchDevice;
    case ENOMEM: return Condition::kOutOfMemory;
    // An errno without a case above, 0 included, still yields a condition.
    default: return Condition::kOther;
  }
}

int DosErrorFor(Operation op, int error) { return DosErrorOf(ConditionOf(error), op); }

}  // namespace quillet::posix
