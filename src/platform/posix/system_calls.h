// The POSIX calls the host makes where a signal or a short count matters,
// each in one place: an open, read, write or flush that a signal
// interrupts is made again, a partial write goes on with the rest, and a
// flush the file system does not support is nothing to do. The host's
// opens, reads, writes and flushes of board files and copies go through
// these.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/posix/unique_fd.h"

namespace quillet::posix {

// open(2); errno tells why an empty one failed.
UniqueFd OpenRetrying(const std::string& path, int flags, mode_t mode = 0);
// openat(2), relative to the directory `directory` holds.
UniqueFd OpenAtRetrying(int directory, const std::string& name, int flags, mode_t mode = 0);

// The stream of `name` relative to the directory `directory` holds ("."
// for that directory itself), never through a link; empty, with errno,
// when it cannot be opened.
using DirectoryStream = std::unique_ptr<DIR, int (*)(DIR*)>;
DirectoryStream OpenDirectoryStreamAt(int directory, const std::string& name);

// read(2) and pread(2): the bytes read, 0 at the end, -1 with errno.
ssize_t ReadRetrying(int fd, void* into, std::size_t size);
ssize_t ReadAtRetrying(int fd, void* into, std::size_t size, off_t offset);

// Writes all of [data, data + size) at the file's position (after its last
// byte for an append descriptor), or at `offset`; 0, or errno (ENOSPC for
// a write that takes nothing).
int WriteAll(int fd, const void* data, std::size_t size);
int WriteAllAt(int fd, const void* data, std::size_t size, off_t offset);

// Puts the file's data (FlushData: fdatasync), or data and metadata
// (FlushFile: fsync) on disk; 0 or errno. A file system that cannot flush
// (EINVAL, EROFS) has nothing to put on disk: 0.
int FlushData(int fd);
int FlushFile(int fd);

}  // namespace quillet::posix
