#include "platform/posix/errno_map.h"

#include <cerrno>

#include "platform/dos_error.h"

namespace quillet::posix {

int DosErrorFor(Operation op, int error) {
  using namespace dos_error;
  switch (op) {
    case Operation::kOpen:
      switch (error) {
        case ENOENT: case ENOTDIR: case ELOOP: return kPathNotFound;
        case EACCES: case EPERM: case EISDIR: return kPathFileAccessError;
        case EROFS: return kPermissionDenied;
        case ENOSPC: case EDQUOT: case EMFILE: case ENFILE: return kTooManyFiles;
        case ENAMETOOLONG: return kBadFileName;
        case EIO: return kDeviceIoError;
        case ENXIO: case ENODEV: return kDeviceUnavailable;
        default: return kPathFileAccessError;
      }
    case Operation::kReadWrite:
      switch (error) {
        case ENOSPC: case EDQUOT: case EFBIG: return kDiskFull;
        case EIO: return kDeviceIoError;
        case EROFS: return kPermissionDenied;
        default: return kPathFileAccessError;
      }
    case Operation::kClose:
      switch (error) {
        case ENOSPC: case EDQUOT: return kDiskFull;
        case EIO: return kDeviceIoError;
        default: return kPathFileAccessError;
      }
    case Operation::kDelete:
      switch (error) {
        case ENOENT: case ENOTDIR: return kFileNotFound;
        default: return kPathFileAccessError;
      }
    case Operation::kOther:
      break;
  }
  return kPathFileAccessError;
}

}  // namespace quillet::posix
