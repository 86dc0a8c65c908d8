#include "platform/posix/server_reads.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/posix/mount_table.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/unique_fd.h"

namespace quillet::posix {
namespace {

// Direct reads go in whole blocks of this size, at offsets it divides:
// what every Linux file system that reads directly accepts.
constexpr std::size_t kDirectBlock = 4096;

struct FreeBuffer {
  void operator()(void* buffer) const { free(buffer); }
};

}  // namespace

bool OnNetwork(int fd) {
  struct statfs volume {};
  return fstatfs(fd, &volume) == 0 && IsNetworkMagic(static_cast<long>(volume.f_type));
}

int LengthOf(int fd, std::uint64_t& length) { return LengthOf(fd, length, OnNetwork(fd)); }

int LengthOf(int fd, std::uint64_t& length, bool onNetwork) {
#ifdef AT_STATX_FORCE_SYNC
  if (onNetwork) {
    // A forced statx makes NFS and CIFS ask the server, whatever they cached.
    struct statx fresh {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh) == 0) {
      length = fresh.stx_size;
      return 0;
    }
    if (errno != ENOSYS && errno != EINVAL) return errno;
  }
#endif
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  length = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

ssize_t ReadDirect(int fd, void* into, std::size_t size, off_t offset) {
  // A second open of the same file: the caller's descriptor keeps its flags.
  UniqueFd direct = OpenRetrying("/proc/self/fd/" + std::to_string(fd), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (!direct) return -1;
  const off_t start = offset - offset % static_cast<off_t>(kDirectBlock);
  const std::size_t lead = static_cast<std::size_t>(offset - start);
  const std::size_t span = (lead + size + kDirectBlock - 1) / kDirectBlock * kDirectBlock;
  void* raw = nullptr;
  if (posix_memalign(&raw, kDirectBlock, span) != 0) {
    errno = ENOMEM;
    return -1;
  }
  const std::unique_ptr<void, FreeBuffer> buffer(raw);
  std::size_t got = 0;
  while (got < span) {
    const ssize_t n = ReadAtRetrying(direct.get(), static_cast<char*>(raw) + got, span - got,
                                     start + static_cast<off_t>(got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // A short read of a direct read is the end of the file.
    if (got % kDirectBlock != 0) break;
  }
  if (got <= lead) return 0;
  const std::size_t delivered = std::min(size, got - lead);
  std::memcpy(into, static_cast<char*>(raw) + lead, delivered);
  return static_cast<ssize_t>(delivered);
}

ssize_t ReadFresh(int fd, void* into, std::size_t size, off_t offset) {
  return ReadFresh(fd, into, size, offset, OnNetwork(fd));
}

ssize_t ReadFresh(int fd, void* into, std::size_t size, off_t offset, bool onNetwork) {
  if (onNetwork) {
    const ssize_t n = ReadDirect(fd, into, size, offset);
    if (n >= 0 || errno == EIO || errno == ETIMEDOUT || errno == ESTALE) return n;
    // A client that cannot read directly (CIFS mounted cache=loose), or a
    // process without /proc, reads through the cache, whose pages a lock
    // may not have refreshed.
  }
  return ReadAtRetrying(fd, into, size, offset);
}

}  // namespace quillet::posix
