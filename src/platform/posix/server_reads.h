// Reads that a network file system's client cannot answer from a stale
// cache: on NFS and SMB a file's length and bytes come from the server, so
// that what another machine wrote under the board lock shows at once.
// Elsewhere they are the plain calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace quillet::posix {

// The length of the open file, asked of the server where it lies on one;
// 0 or errno.
int LengthOf(int fd, std::uint64_t& length);
// As LengthOf, told whether the file lies on a network file system.
int LengthOf(int fd, std::uint64_t& length, bool onNetwork);

// pread(2) of the open file, from the server where it lies on one: the
// bytes read (fewer only at the end), -1 with errno.
ssize_t ReadFresh(int fd, void* into, std::size_t size, off_t offset);
// As ReadFresh, told whether the file lies on a network file system.
ssize_t ReadFresh(int fd, void* into, std::size_t size, off_t offset, bool onNetwork);

// Whether the open file lies on a network file system (NFS, SMB).
bool OnNetwork(int fd);

// pread(2) that bypasses the page cache (O_DIRECT, through a second open
// of the same file), for any offset and size; -1 with errno, EINVAL where
// the file system cannot read so.
ssize_t ReadDirect(int fd, void* into, std::size_t size, off_t offset);

}  // namespace quillet::posix
