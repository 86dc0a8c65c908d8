// The POSIX calls the host makes, each in one place: an open, read, write
// or flush that a signal interrupts is made again, a partial write goes on
// with the rest, and a flush the file system does not support is nothing
// to do. Every part of the POSIX host calls these, never the bare calls.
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

// A path the resolver found free of links is used as it was found: each
// directory on it is opened with O_NOFOLLOW below the one before, from "/"
// (or the working directory for a relative path), so that a directory a
// link has replaced since fails (ELOOP or ENOTDIR) instead of being
// followed. What is done to the last name is done relative to its
// parent's descriptor.
struct WalkedName {
  UniqueFd parent;   // an O_PATH descriptor, fit for the *at calls; empty, with errno, on failure
  std::string name;  // the last name; "." for "/" itself
};
WalkedName WalkToParent(const std::string& path);
// open(2) of `path` as walked; `flags` as open's, and O_NOFOLLOW where the
// last name itself must not be a link either.
UniqueFd OpenWalked(const std::string& path, int flags, mode_t mode = 0);

// A directory's stream (opendir(3) of a walked open, made again when
// interrupted); empty, with errno, when it cannot be opened.
using DirectoryStream = std::unique_ptr<DIR, int (*)(DIR*)>;
DirectoryStream OpenDirectoryStream(const std::string& directory);
// The stream of `name` relative to the directory `directory` holds ("."
// for that directory itself), never through a link.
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

// Puts the entries of `directory` on disk, so that a name created, renamed
// or removed there survives a power cut; 0 or errno. A file system that
// cannot flush a directory (EINVAL, EROFS) keeps its names as it keeps
// them: 0. Any other failure is the caller's to report, since the name
// just placed may not survive a power cut.
int FlushDirectoryEntries(const std::string& directory);

}  // namespace quillet::posix
