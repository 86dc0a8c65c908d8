/*
 * Wraps the raw POSIX calls in loops that go round again on EINTR. Opens and reads leave their
 * error in errno, while writes and flushes return it as a code, 0 for success. Both write
 * functions run the same loop, WriteAllWith, and differ only in the call they hand it.
 */
#include "platform/posix/system_calls.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace quillet::posix {
namespace {

bool CannotFlush(int error) { return error == EINVAL || error == EROFS; }

// Writes with `put` (one write or pwrite at `offset`) until all is written.
template <class Put>
int WriteAllWith(const void* data, std::size_t size, off_t offset, const Put& put) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = put(at, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A count of 0 sets no errno, and trying again could loop for ever.
    if (n == 0) return ENOSPC;
    // If put takes 4 of 10 bytes at offset 100, the next round writes the other 6 at offset 104.
    at += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

}  // namespace

UniqueFd OpenRetrying(const std::string& path, int flags, mode_t mode) {
  while (true) {
    UniqueFd fd(open(path.c_str(), flags, mode));
    // A failed open leaves -1 in fd, whose destructor then closes nothing, so errno reaches the
    // caller unchanged.
    if (fd || errno != EINTR) return fd;
  }
}

UniqueFd OpenAtRetrying(int directory, const std::string& name, int flags, mode_t mode) {
  while (true) {
    UniqueFd fd(openat(directory, name.c_str(), flags, mode));
    if (fd || errno != EINTR) return fd;
  }
}

DirectoryStream OpenDirectoryStreamAt(int directory, const std::string& name) {
  UniqueFd fd = OpenAtRetrying(directory, name,
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (!fd) return DirectoryStream(nullptr, closedir);
  DIR* stream = fdopendir(fd.get());
  // Without this release the descriptor would be closed twice; where fdopendir fails, fd keeps it
  // and closes it on return.
  if (stream != nullptr) fd.Release();  // the stream owns it now
  return DirectoryStream(stream, closedir);
}

ssize_t ReadRetrying(int fd, void* into, std::size_t size) {
  while (true) {
    const ssize_t n = read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t ReadAtRetrying(int fd, void* into, std::size_t size, off_t offset) {
  while (true) {
    const ssize_t n = pread(fd, into, size, offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int WriteAll(int fd, const void* data, std::size_t size) {
  // write moves the file's position itself, so the offset that the loop advances is ignored here.
  return WriteAllWith(data, size, 0, [fd](const char* at, std::size_t n, off_t) {
    return write(fd, at, n);
  });
}

int WriteAllAt(int fd, const void* data, std::size_t size, off_t offset) {
  return WriteAllWith(data, size, offset, [fd](const char* at, std::size_t n, off_t where) {
    return pwrite(fd, at, n, where);
  });
}

int FlushData(int fd) {
  while (fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    return CannotFlush(errno) ? 0 : errno;
  }
  return 0;
}

int FlushFile(int fd) {
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return CannotFlush(errno) ? 0 : errno;
  }
  return 0;
}

}  // namespace quillet::posix
