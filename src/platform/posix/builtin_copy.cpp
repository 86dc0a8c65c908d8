#include "platform/posix/builtin_copy.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/host_path.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/unique_fd.h"
#include "platform/temporary_file.h"

namespace quillet::posix {
namespace {

constexpr std::size_t kCopyBuffer = 1 << 20;
// The most one call of the in-kernel copy moves, so that the copy's
// progress can be seen from outside.
constexpr std::size_t kCopyChunk = std::size_t{64} << 20;

bool InKernelCopyUnsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == EBADF;
}

struct CopyError {
  int error = 0;         // errno, 0 when the copy is whole
  bool reading = false;  // the source failed, not the target
};

// The file systems (by device) that said once this run that they cannot
// share extents at all (a refusal of one pair of files, EINVAL or EXDEV,
// is not that): they are not asked again.
std::set<dev_t>& CloneRefusers() {
  static std::set<dev_t> refusers;
  return refusers;
}

// At most `most` bytes, and no more than is left of a known `total`.
std::size_t Wanted(std::size_t most, std::uint64_t done, std::uint64_t total) {
  if (total == 0) return most;
  return static_cast<std::size_t>(std::min<std::uint64_t>(most, total - done));
}

// Copies all of `in`, from its start, to the current position of `out` (which lies on
// `outDevice`) to the end of `in`, telling `progress` how far it got of
// `total` after each step. Where `total` is known (not 0) the copy stops
// once it has that much: no call is spent to find the end, and a source
// that grew meanwhile is told by its length, which the caller compares.
CopyError CopyBytes(int in, int out, dev_t outDevice, std::uint64_t total,
                    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
#ifdef FICLONE
  if (!CloneRefusers().contains(outDevice)) {
    if (ioctl(out, FICLONE, in) == 0) return {};
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == ENOSYS)
      CloneRefusers().insert(outDevice);
  }
#endif
  std::uint64_t done = 0;
  auto advanced = [&](std::uint64_t n) {
    done += n;
    if (progress) progress(done, total);
  };
#ifdef __linux__
  bool copiedAny = false;
  // From the start, wherever the descriptor stands.
  loff_t from = 0;
  while (total == 0 || done < total) {
    const ssize_t n = copy_file_range(in, &from, out, nullptr, Wanted(kCopyChunk, done, total), 0);
    if (n > 0) {
      copiedAny = true;
      advanced(static_cast<std::uint64_t>(n));
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // The in-kernel copy does not say which side failed; EIO is taken as
    // the source's, as a read is the likelier to meet bad blocks.
    if (copiedAny || !InKernelCopyUnsupported(errno)) return {errno, errno == EIO};
    break;
  }
  if (copiedAny) return {};
#endif
  std::vector<char> buffer(kCopyBuffer);
  while (total == 0 || done < total) {
    const ssize_t got = ReadAtRetrying(in, buffer.data(), Wanted(buffer.size(), done, total),
                                       static_cast<off_t>(done));
    if (got < 0) return {errno, true};
    if (got == 0) return {};
    if (const int error = WriteAll(out, buffer.data(), static_cast<std::size_t>(got)); error != 0)
      return {error, false};
    advanced(static_cast<std::uint64_t>(got));
  }
  return {};
}

CopyOutcome Failed(std::string message, std::string reason, bool sourceAtFault = false) {
  return CopyOutcome{std::move(message), std::move(reason), sourceAtFault};
}

CopyOutcome WriteFailure(int error) {
  return Failed(error == ENOSPC || error == EDQUOT ? "Insufficient disk space" : "Write failure",
                std::strerror(error));
}

// The directory's path joined with a name in it.
std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Removes what runs killed between creating and renaming their temporary
// files left in `directory`.
void SweepLeftovers(const HeldDirectory& directory) {
  const DirectoryStream dir = OpenDirectoryStreamAt(directory.fd.get(), ".");
  if (!dir) return;
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(dir.get()))
    if (IsTemporaryFileName(std::string_view(entry->d_name)))
      leftovers.push_back(entry->d_name);
  for (const std::string& leftover : leftovers) unlinkat(dirfd(dir.get()), leftover.c_str(), 0);
}

void SweepOnce(const PlacementOptions& options, const HeldDirectory& directory) {
  if (options.SweepDue(directory.path)) SweepLeftovers(directory);
}

// This process's number, for the names of its temporary files.
unsigned long ThisProcess() {
  static const unsigned long process = static_cast<unsigned long>(getpid());
  return process;
}

// As SweepOnce, taking the leftovers from the resolver's look at the
// directory under this lock where it made one: no second pass.
void SweepOnce(const PlacementOptions& options, const NameResolver& names,
               const HeldDirectory& directory) {
  if (!options.SweepDue(directory.path)) return;
  const auto seen = names.LeftoversSeen(directory);
  if (!seen) return SweepLeftovers(directory);
  for (const std::string& leftover : *seen) unlinkat(directory.fd.get(), leftover.c_str(), 0);
}

// A temporary file in `directory`, removed by its name there.
TemporaryFile TemporaryIn(const DirectoryRef& directory) {
  return TemporaryFile(ThisProcess(), [directory](const std::string& name) {
    unlinkat(directory->fd.get(), name.c_str(), 0);
  });
}

NameTry Tried(int result) {
  if (result == 0) return {NameTry::kMade};
  return {errno == EEXIST ? NameTry::kTaken : NameTry::kFailed, errno};
}

// Renames `from` to `to` in the directory `at`; where `replace` is false,
// a file at `to` stays and the rename is EEXIST.
int RenameInDirectory(int at, const std::string& from, const std::string& to, bool replace) {
  if (!replace) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // Where the file system cannot rename so (NFS), a second link to the
    // file takes the name only while it is free, then the temporary name
    // goes.
    if (linkat(at, from.c_str(), at, to.c_str(), 0) == 0) {
      unlinkat(at, from.c_str(), 0);
      return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // A file system without links: a look just before the rename.
    struct stat there {};
    if (fstatat(at, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  }
  return renameat(at, from.c_str(), at, to.c_str()) == 0 ? 0 : errno;
}

// The copy in the making, in the directory the walk holds. Where the file
// system allows, it has no name until it is complete, so a run killed
// halfway leaves nothing behind; elsewhere it lies under a temporary name
// there.
class PendingCopy {
 public:
  explicit PendingCopy(DirectoryRef directory)
      : directory_(std::move(directory)), temporary_(TemporaryIn(directory_)) {
#ifdef O_TMPFILE
    fd_ = OpenAtRetrying(directory_->fd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_) return;
#endif
    openError_ = temporary_.Name([&](const std::string& name) {
      fd_ = OpenAtRetrying(directory_->fd.get(), name,
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      return Tried(fd_ ? 0 : -1);
    });
  }
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;

  int fd() const { return fd_.get(); }
  // Drops a copy that failed: closes it and removes its temporary name.
  // Returns the path of a temporary file that could not be removed (a
  // network file system whose server is gone), empty when none is left.
  std::string Drop() {
    const std::string name = temporary_.named() ? temporary_.name() : std::string();
    fd_.Close();
    temporary_.RollBack();
    struct stat left {};
    return !name.empty() &&
                   fstatat(directory_->fd.get(), name.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0
               ? Join(directory_->path, name)
               : std::string();
  }
  // The errno of the failed open, 0 when the copy could be started.
  int openError() const { return openError_; }

  // Flushes the finished copy (unless the caller flushes the volume later)
  // and puts it in place of `target`, a name in the same directory;
  // returns 0 or errno. Where `replace` is false the target was not there
  // when the copy began, and a file another program has put there since
  // stays: EEXIST. On failure the temporary file is removed when the copy
  // is dropped.
  int Publish(const std::string& target, bool flush, bool replace) {
    if (flush) {
      if (const int error = FlushFile(fd_.get()); error != 0) return error;
    }
    const int at = directory_->fd.get();
    const auto rename = [&](const std::string& name) {
      if (fd_.Close() != 0) return errno;
      return RenameInDirectory(at, name, target, replace);
    };
    if (temporary_.named()) return temporary_.Commit(rename);
    if (!replace) {
      const int error = LinkAs(target);
      if (error == 0) fd_.Close();
      return error;
    }
    // Where nothing holds the target's name, the whole copy takes it in one
    // step (a name taken is EEXIST); else it is named beside it and renamed
    // over it.
    const int error = temporary_.CommitUnnamed(
        [&] { return LinkAs(target); },
        [&](const std::string& name) {
          const int linked = LinkAs(name);
          return linked == 0 ? NameTry{NameTry::kMade}
                             : NameTry{linked == EEXIST ? NameTry::kTaken : NameTry::kFailed, linked};
        },
        rename);
    if (error == 0) fd_.Close();
    return error;
  }

 private:
  // Gives the unnamed file the name `name` in the directory; returns 0 or
  // errno (EEXIST where the name is taken).
  int LinkAs(const std::string& name) {
#ifdef AT_EMPTY_PATH
    // The descriptor itself, where the process may link one (the
    // superuser, or a kernel that lets the opener): no path through /proc
    // to look up. Where it may not, /proc is used from then on.
    static bool emptyPathRefused = false;
    if (!emptyPathRefused) {
      if (linkat(fd_.get(), "", directory_->fd.get(), name.c_str(), AT_EMPTY_PATH) == 0) return 0;
      if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
      emptyPathRefused = true;
    }
#endif
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    int result = linkat(AT_FDCWD, self.c_str(), directory_->fd.get(), name.c_str(),
                        AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
    if (result != 0 && errno == ENOENT)
      result = linkat(fd_.get(), "", directory_->fd.get(), name.c_str(), AT_EMPTY_PATH);
#endif
    return result == 0 ? 0 : errno;
  }

  DirectoryRef directory_;
  TemporaryFile temporary_;
  UniqueFd fd_;
  int openError_ = 0;
};

// Whether the volume `device` (which `fd` lies on) lives on another
// machine; asked once a device.
bool OnNetwork(int fd, dev_t device) {
  static std::map<dev_t, bool> known;
  if (const auto found = known.find(device); found != known.end()) return found->second;
  struct statfs volume {};
  if (fstatfs(fd, &volume) != 0) return false;
  return known[device] = IsNetworkMagic(static_cast<long>(volume.f_type));
}

}  // namespace

FileStatus StatusOf(const struct stat& st) {
  FileStatus status;
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.modifiedNanoseconds =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  status.changedNanoseconds =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  status.links = static_cast<std::uint64_t>(st.st_nlink);
  status.attributes = static_cast<std::uint32_t>(st.st_mode & 07777);
  static const uid_t self = geteuid();
  status.trusted = (st.st_uid == self || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  status.ownedByAnother = st.st_uid != self;
  return status;
}

int CopyContents(int in, int out, bool& readingFailed) {
  struct stat target {};
  const dev_t device = fstat(out, &target) == 0 ? target.st_dev : 0;
  const CopyError copied = CopyBytes(in, out, device, 0, {});
  readingFailed = copied.reading;
  return copied.error;
}

bool IsNetworkFailure(int error) { return error == EIO || error == ETIMEDOUT || error == ESTALE; }

CopyOutcome CopyFailure(int error, bool reading, bool sourceOnNetwork, bool targetOnNetwork) {
  const std::string words = std::strerror(error);
  // A server that stopped answering is no fault of the file. The side
  // named is the one that failed where it lies on a network, else the
  // other (the in-kernel copy does not tell which side failed).
  if (IsNetworkFailure(error) && (sourceOnNetwork || targetOnNetwork)) {
    const bool source = reading ? sourceOnNetwork : !targetOnNetwork;
    return Failed(source ? "Read failure" : "Write failure",
                  std::string("the network file system holding the ") +
                      (source ? "source" : "copy") + " failed: " + words);
  }
  if (reading) return Failed("Read failure", "reading the source: " + words, true);
  return WriteFailure(error);
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

CopyOutcome CopyFileAtomically(const NameResolver& names, std::string_view source,
                               std::string_view destination, PlacementOptions options,
                               const KeptSource& keptSource, const HeldSourceFile* held) {
  const std::string notFound = "File not found - " + std::string(source);
  // The source is read through the descriptor it is judged by: the one
  // the caller holds, one the host kept (the walk has just seen it
  // unchanged), or one opened now.
  struct stat sourceStat {};
  if (held != nullptr) sourceStat = held->status;
  UniqueFd ownSource;
  int in = held != nullptr ? held->fd : -1;
  if (in < 0) {
    const auto sourceName = names.WalkTarget(source);
    if (!sourceName) return Failed(notFound, "the source cannot be named", true);
    sourceStat = sourceName->seen;
    in = keptSource ? keptSource(*sourceName) : -1;
    if (in < 0)
      ownSource =
          OpenResolved(*sourceName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  }
  if (in < 0) {
    if (!ownSource) return Failed(notFound, std::strerror(errno), true);
    in = ownSource.get();
    if (fstat(in, &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode))
      return Failed(notFound, "the source is not a regular file", true);
    fcntl(in, F_SETFL, O_RDONLY);
  }

  const CopyOutcome invalidDirectory = Failed("Invalid directory", "no such directory");
  auto target = names.Walk(destination);
  if (!target) return invalidDirectory;
  struct stat targetStat = target->seen;
  // What the walk saw serves, unless it is a link to look through.
  const bool looked = target->looked && (!target->exists || !S_ISLNK(targetStat.st_mode));
  const bool isDirectory =
      target->directory != nullptr ||
      (*target &&
      (looked ? target->exists
              : fstatat(target->parentFd(), target->name.c_str(), &targetStat, 0) == 0) &&
      S_ISDIR(targetStat.st_mode));
  // A trailing separator says the destination is a directory; never a file.
  const bool namesDirectory = !destination.empty() &&
                              (destination.back() == '\\' || destination.back() == '/');
  if (namesDirectory && !isDirectory) return invalidDirectory;
  if (isDirectory) {
    target = names.Walk(std::string(destination) + "\\" + std::string(LastComponentOf(source)));
    if (!target) return invalidDirectory;
  }
  if (!*target) return invalidDirectory;
  const DirectoryRef directory = target->parent;
  // As DOS's COPY does, a read-only target is never overwritten.
  if (struct stat existing {};
      LookedAt(*target, existing) == 0 && S_ISREG(existing.st_mode) &&
      IsReadOnlyMode(existing.st_mode))
    return Failed("Access denied", "the file in the way is read-only");
  SweepOnce(options, names, *directory);

  PendingCopy out(directory);
  if (out.fd() < 0)
    return out.openError() == ENOENT
               ? invalidDirectory
               : Failed("Access denied", std::strerror(out.openError()));

  const bool sourceOnNetwork = OnNetwork(in, sourceStat.st_dev);
  const bool targetOnNetwork = OnNetwork(out.fd(), directory->device);
  const auto failure = [&](int error, bool reading) {
    CopyOutcome failed = CopyFailure(error, reading, sourceOnNetwork, targetOnNetwork);
    if (const std::string left = out.Drop(); !left.empty())
      failed.reason += "; " + left + " is left for the next run to remove";
    return failed;
  };
  const CopyError copied =
      held != nullptr && !held->whole.empty()
          ? CopyError{WriteAll(out.fd(), held->whole.data(), held->whole.size()), false}
          : CopyBytes(in, out.fd(), directory->device,
                      static_cast<std::uint64_t>(sourceStat.st_size), options.progress);
  if (copied.error != 0) return failure(copied.error, copied.reading);
  const timespec times[2] = {{0, UTIME_OMIT}, sourceStat.st_mtim};
  futimens(out.fd(), times);
  // The copy as it is finished, by its own descriptor (which its name's
  // taking closes): what arrives, whatever the name holds later.
  CopyOutcome done{"1 file(s) copied", "", false};
  if (struct stat made {}; fstat(out.fd(), &made) == 0) done.placed = StatusOf(made);
  // A name the walk found free is taken only while it still is.
  const bool targetThere = !target->looked || target->exists;
  if (const int error = out.Publish(target->name, options.flushEach, targetThere); error != 0) {
    if (error == EEXIST && !targetThere) {
      out.Drop();
      CopyOutcome taken = Failed("Access denied", Join(directory->path, target->name) +
                                                     " was made by another program meanwhile");
      taken.nameTaken = true;
      return taken;
    }
    return failure(error, false);
  }
  names.NoteMade(*target);
  if (options.flushEach) {
    UniqueFd opened;
    const int fd = ReadableFd(*directory, opened);
    if (const int error = fd < 0 ? errno : FlushFile(fd); error != 0) return WriteFailure(error);
  }
  return done;
}

Expected<bool> LinkIntoPlace(const ResolvedName& source, const ResolvedName& target,
                             const struct stat& probed, PlacementOptions options,
                             const NameResolver* names) {
  UniqueFd in = OpenResolved(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  struct stat now {};
  if (!in || fstat(in.get(), &now) != 0 || !S_ISREG(now.st_mode)) return false;
  // A second link would keep the bytes where another name sees them, a
  // read-only source must still refuse its deletion, and a file that
  // changed since its probe may still be being written: copy those.
  if (now.st_dev != probed.st_dev || now.st_ino != probed.st_ino || now.st_nlink != 1 ||
      IsReadOnlyMode(now.st_mode) || now.st_size != probed.st_size ||
      now.st_mtim.tv_sec != probed.st_mtim.tv_sec || now.st_mtim.tv_nsec != probed.st_mtim.tv_nsec)
    return false;
  if (!target || target.parent->device != now.st_dev) return false;
  const DirectoryRef directory = target.parent;

  const mode_t formerMode = now.st_mode & 07777;
  const mode_t newMode = NewFileMode();
  if (formerMode != newMode && fchmod(in.get(), newMode) != 0) return false;
  auto giveModeBack = [&] {
    if (formerMode != newMode) fchmod(in.get(), formerMode);
  };
  if (names != nullptr) SweepOnce(options, *names, *directory);
  else SweepOnce(options, *directory);

  TemporaryFile temporary = TemporaryIn(directory);
  const int linked = temporary.Name([&](const std::string& name) {
    // The very file judged above, through its descriptor: its name may
    // lead elsewhere by now.
    const std::string self = "/proc/self/fd/" + std::to_string(in.get());
    return Tried(linkat(AT_FDCWD, self.c_str(), directory->fd.get(), name.c_str(),
                        AT_SYMLINK_FOLLOW));
  });
  if (linked != 0) {
    giveModeBack();
    // Every name taken, another file system after all, protected hard
    // links, no links at all.
    if (linked == EEXIST || linked == EXDEV || linked == EPERM || linked == EMLINK ||
        linked == EOPNOTSUPP || linked == ENOSYS)
      return false;
    return HostError{DosErrorFor(Operation::kOpen, linked), linked};
  }
  if (const int error = temporary.Commit([&](const std::string& name) {
        return renameat(directory->fd.get(), name.c_str(), directory->fd.get(),
                        target.name.c_str()) == 0
                   ? 0
                   : errno;
      });
      error != 0) {
    temporary.RollBack();
    giveModeBack();
    return HostError{DosErrorFor(Operation::kOpen, error), error};
  }
  if (names != nullptr) names->NoteMade(target);
  if (options.flushEach) {
    UniqueFd opened;
    const int fd = ReadableFd(*directory, opened);
    if (const int error = fd < 0 ? errno : FlushFile(fd); error != 0)
      return HostError{DosErrorFor(Operation::kReadWrite, error), error};
  }
  return true;
}

}  // namespace quillet::posix
