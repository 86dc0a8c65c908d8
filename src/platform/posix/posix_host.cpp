#include "platform/posix/posix_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/board_lock.h"
#include "platform/command_interpreter.h"
#include "platform/interpreter_quoting.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/failure_text.h"
#include "platform/posix/board_text.h"
#include "platform/posix/builtin_copy.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/host_path.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/server_reads.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/unique_fd.h"
#include "platform/progress_line.h"
#include "platform/temporary_file.h"
#include "platform/upload_directories.h"

extern char** environ;

namespace quillet::posix {
namespace {

HostError FromErrno(Operation op, int error) { return HostError{DosErrorFor(op, error), error}; }

int AccessFlags(Access access) {
  switch (access) {
    case Access::kRead: return O_RDONLY;
    case Access::kWrite: return O_WRONLY;
    case Access::kReadWrite: return O_RDWR;
  }
  return O_RDONLY;
}

// OpenResolved for a board file, which may be leased. An NFS version 4
// client's read delegation is a lease on the server's file: an open for
// writing on the server breaks it, and under O_NONBLOCK fails with
// EWOULDBLOCK at once instead of waiting for the client to give the file
// back. The open is tried again until it is given back, for as long as a
// server takes to revoke a delegation its client keeps (a lease time, 90 s
// by default, and its grace), and only while the name holds a regular
// file: O_NONBLOCK stays, so that a FIFO or a device never holds the run.
UniqueFd OpenBreakingLease(const ResolvedName& name, int flags, mode_t mode = 0) {
  constexpr auto kLongestLeaseBreak = std::chrono::minutes(3);
  const auto deadline = std::chrono::steady_clock::now() + kLongestLeaseBreak;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    UniqueFd fd = OpenResolved(name, flags, mode);
    if (fd || errno != EWOULDBLOCK) return fd;
    struct stat seen {};
    if (StatResolved(name, seen) != 0 || !S_ISREG(seen.st_mode) ||
        std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return fd;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}



// The path with every link and ".." resolved; for a missing last
// component, its directory's real path and the name. Empty when even the
// directory cannot be resolved.
std::string RealPathOf(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  const auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return {};
  const std::string directory = cut == 0 ? "/" : path.substr(0, cut);
  if (realpath(directory.c_str(), resolved) == nullptr) return {};
  const std::string parent = resolved;
  return (parent == "/" ? "" : parent) + path.substr(cut);
}

// The POSIX paths that the sysop's words for a failure look at.
struct HostPaths {
  static bool IsTop(const std::string& path) { return path == "/"; }
  static std::string Parent(const std::string& path) { return ParentOf(path); }
  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  static std::string Shown(const std::string& path) { return path; }
};

std::string DescribeFailure(std::string_view name, const std::string& path, int error) {
  return quillet::DescribeFailure(name, path, error == ENOENT || error == ENOTDIR,
                                  std::strerror(error), HostPaths{});
}

// The upload directories' look at POSIX paths: names compare byte for
// byte, as the file system sees them.
struct UploadPaths {
  const NameResolver& names;
  static constexpr char kSeparator = '/';
  Expected<std::string> PathOf(std::string_view dosName) const { return names.Resolve(dosName); }
  std::string RealPathOf(const std::string& path) const { return posix::RealPathOf(path); }
  bool SamePrefix(const std::string& a, const std::string& b, std::size_t n) const {
    return a.compare(0, n, b, 0, n) == 0;
  }
  std::string Shown(const std::string& path) const { return path; }
  std::string ShownUnresolved(const std::string& path) const { return path; }
};

// The interruption that came before the lock, 0 when none did.
volatile sig_atomic_t pendingInterruption = 0;

extern "C" void RecordInterruption(int signal) { pendingInterruption = signal; }

constexpr int kInterruptions[] = {SIGINT, SIGHUP, SIGTERM};

// The lock of a program that stops itself between batches: while it lives,
// the batch is being written, and an interruption is only recorded.
class BatchLock final : public BoardLock {
 public:
  BatchLock(std::unique_ptr<BoardLock> lock, bool& inBatch) : lock_(std::move(lock)), inBatch_(inBatch) {
    inBatch_ = true;
  }
  ~BatchLock() override {
    lock_.reset();
    inBatch_ = false;
  }
  bool held() const override { return lock_->held(); }
  std::string whyNotHeld() const override { return lock_->whyNotHeld(); }
  std::string caution() const override { return lock_->caution(); }

 private:
  std::unique_ptr<BoardLock> lock_;
  bool& inBatch_;
};

// A lock held, that tells the resolver when it is released: what was
// listed under it is no longer the whole truth.
class ListedUnderLock final : public BoardLock {
 public:
  ListedUnderLock(std::unique_ptr<BoardLock> lock, NameResolver& names)
      : lock_(std::move(lock)), names_(names) {}
  ~ListedUnderLock() override {
    lock_.reset();
    names_.NoteUnlocked();
  }
  bool held() const override { return lock_->held(); }
  std::string whyNotHeld() const override { return lock_->whyNotHeld(); }
  std::string caution() const override { return lock_->caution(); }

 private:
  std::unique_ptr<BoardLock> lock_;
  NameResolver& names_;
};

std::string ProcessWorkingDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool LockingUnsupported(int error) {
  return error == ENOLCK || error == EBADF || error == EOPNOTSUPP || error == EINVAL ||
         error == ENOSYS;
}

}  // namespace

PosixHost::PosixHost(PosixHostOptions options)
    : options_(std::move(options)),
      names_(options_.workingDirectory.empty() ? ProcessWorkingDirectory()
                                               : options_.workingDirectory,
             options_.driveRoots),
      interactive_(isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1),
      errorsToTerminal_(isatty(STDERR_FILENO) == 1) {}

PosixHost::~PosixHost() {
  (void)AwaitVolumeFlush();  // nothing counted on it
  for (const int fd : files_.Handles()) close(fd);
}

HostError PosixHost::Explain(Operation op, int error, std::string_view name,
                             const std::string& path) const {
  HostError failure = FromErrno(op, error);
  failure.detail = DescribeFailure(name, path, error);
  return failure;
}

HostError PosixHost::ExplainResolved(Operation op, int error, std::string_view name,
                                     const ResolvedName& resolved) const {
  // A name missing from a directory the walk holds: that directory is there.
  if (error != ENOENT || !resolved) return Explain(op, error, name, resolved.path);
  HostError failure = FromErrno(op, error);
  failure.detail = std::string(name) + " (" + resolved.path + ") does not exist";
  return failure;
}

HostError PosixHost::ExplainFile(Operation op, int error, FileId file) const {
  const auto* named = files_.Find(file);
  if (named == nullptr) return FromErrno(op, error);
  return Explain(op, error, named->dosName, named->path);
}

Expected<void> PosixHost::ExplainFile(Expected<void> result, FileId file) const {
  if (result || !result.error().detail.empty()) return result;
  const auto* named = files_.Find(file);
  HostError failure = result.error();
  if (named != nullptr)
    failure.detail = DescribeFailure(named->dosName, named->path,
                                     failure.hostCode != 0 ? failure.hostCode : ENOSPC);
  return failure;
}

FileId PosixHost::Adopt(UniqueFd fd, dev_t device, std::string_view name, const std::string& path) {
  auto volume = networkVolumes_.find(device);
  if (volume == networkVolumes_.end()) volume = networkVolumes_.emplace(device, OnNetwork(fd.get())).first;
  const FileId id = files_.Adopt({fd.Release(), std::string(name), path});
  if (volume->second) onNetwork_.insert(id);
  return id;
}

namespace {

// The same file, unchanged in any way since `before` was taken.
bool Unchanged(const struct stat& before, const struct stat& now) {
  return before.st_dev == now.st_dev && before.st_ino == now.st_ino &&
         before.st_size == now.st_size && before.st_mode == now.st_mode &&
         before.st_mtim.tv_sec == now.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
         before.st_ctim.tv_sec == now.st_ctim.tv_sec && before.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

}  // namespace

bool PosixHost::HeldAs(const KeptFile& file, const ResolvedName& name) {
  return name && name.looked && name.exists && file.parent == name.parent &&
         file.name == name.name && Unchanged(file.status, name.seen);
}

int PosixHost::HeldSource(const ResolvedName& name) const {
  if (kept_ && HeldAs(*kept_, name)) return kept_->fd.get();
  // A source the upload holds open across its copy.
  for (const auto& [id, reader] : readers_)
    if (HeldAs(reader, name)) return files_.HandleOf(id);
  return -1;
}

UniqueFd PosixHost::TakeKept(const ResolvedName& name) {
  if (!kept_ || !HeldAs(*kept_, name)) return UniqueFd();
  UniqueFd fd = std::move(kept_->fd);
  kept_.reset();
  return fd;
}

void PosixHost::NoteReader(FileId id, const ResolvedName& name, const struct stat& status) {
  if (!name || onNetwork_.contains(id)) return;
  readers_.insert_or_assign(id, KeptFile{name.parent, name.name, UniqueFd(), status});
}

Expected<OpenedFile> PosixHost::Open(std::string_view name, OpenKind kind, Access access,
                                     Sharing /*sharing*/) {
  auto walked = names_.WalkTarget(name);
  if (!walked) return walked.error();
  const std::string* path = &walked->path;

  int flags = AccessFlags(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  if (kind == OpenKind::kAppend) flags |= O_APPEND;
  OpenedFile opened;
  const bool reading = access == Access::kRead && kind == OpenKind::kRecords;
  UniqueFd fd = reading ? TakeKept(*walked) : UniqueFd();
  const bool reused = static_cast<bool>(fd);
  // A file that appears between the failed open and the exclusive create is
  // simply opened; a dangling symbolic link keeps failing both, so give up.
  const auto readOnly = [&] {
    return HostError{dos_error::kPathFileAccessError, 0,
                     std::string(name) + " (" + *path +
                         ") is read-only (no write permission for anyone), so it is not "
                         "written, even by root"};
  };
  for (int attempt = 0; !fd; ++attempt) {
    fd = OpenBreakingLease(*walked, flags);
    if (fd) break;
    if (errno != ENOENT) {
      // A user other than root is refused a read-only file by the open
      // itself: it is named as the read-only file it is, as for root.
      struct stat seen {};
      if (errno == EACCES && access != Access::kRead && LookedAt(*walked, seen) == 0 &&
          S_ISREG(seen.st_mode) && IsReadOnlyMode(seen.st_mode))
        return readOnly();
      return Explain(Operation::kOpen, errno, name, *path);
    }
    fd = OpenResolved(*walked, flags | O_CREAT | O_EXCL, 0666);
    if (fd) {
      opened.created = true;
      break;
    }
    if (errno != EEXIST || attempt == 3) return Explain(Operation::kOpen, errno, name, *path);
  }

  struct stat st = walked->seen;
  if (!reused && fstat(fd.get(), &st) != 0) return Explain(Operation::kOpen, errno, name, *path);
  const std::string named = std::string(name) + " (" + *path + ")";
  if (!S_ISREG(st.st_mode))
    return S_ISDIR(st.st_mode)
               ? HostError{dos_error::kPathFileAccessError, 0, named + " is a directory"}
               : HostError{dos_error::kDeviceUnavailable, 0, named + " is not a regular file"};
  if (access != Access::kRead && IsReadOnlyMode(st.st_mode)) return readOnly();
  if (!reused) fcntl(fd.get(), F_SETFL, flags & ~(O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
  opened.status = StatusOf(st);
  opened.id = Adopt(std::move(fd), st.st_dev, name, *path);
  if (opened.created) names_.NoteMade(*walked);
  if (reading) NoteReader(opened.id, *walked, st);
  return opened;
}

std::optional<OpenedFile> PosixHost::OpenAsSpelled(std::string_view name) {
  auto walked = names_.WalkToLast(name);
  // A descriptor kept of the name is taken by the walk that looks.
  if (!walked || !*walked ||
      (kept_ && kept_->parent == walked->parent &&
       ascii::EqualsIgnoringCase(kept_->name, walked->name)))
    return std::nullopt;
  UniqueFd fd = OpenResolved(*walked, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  struct stat st {};
  // Another spelling, a link, a refusal: the walk that looks tells.
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  OpenedFile opened;
  opened.status = StatusOf(st);
  opened.id = Adopt(std::move(fd), st.st_dev, name, walked->path);
  NoteReader(opened.id, *walked, st);
  return opened;
}

Expected<OpenedFile> PosixHost::OpenExisting(std::string_view name) {
  // A name spelled as its file is, the file is found by the open itself.
  if (auto opened = OpenAsSpelled(name)) return *opened;
  auto walked = names_.WalkTarget(name);
  if (!walked) return walked.error();
  const std::string* path = &walked->path;
  UniqueFd fd = TakeKept(*walked);
  if (fd) {
    OpenedFile opened;
    opened.status = StatusOf(walked->seen);
    opened.id = Adopt(std::move(fd), walked->seen.st_dev, name, *path);
    NoteReader(opened.id, *walked, walked->seen);
    return opened;
  }
  // Non-blocking, so that a FIFO or a device in the file's place is only
  // looked at, never waited on.
  fd = OpenResolved(*walked, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (!fd) {
    const int error = errno;
    HostError failure = Explain(Operation::kOpen, error, name, *path);
    // The file is missing, not its directory.
    if (error == ENOENT && *walked) failure.number = dos_error::kFileNotFound;
    return failure;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Explain(Operation::kOpen, errno, name, *path);
  if (!S_ISREG(st.st_mode))
    return HostError{S_ISDIR(st.st_mode) ? dos_error::kPathFileAccessError
                                         : dos_error::kDeviceUnavailable,
                     0, std::string(name) + " (" + *path + ") is not a regular file"};
  // O_NONBLOCK stays: a regular file's reads never wait on it.
  OpenedFile opened;
  opened.status = StatusOf(st);
  opened.id = Adopt(std::move(fd), st.st_dev, name, *path);
  NoteReader(opened.id, *walked, st);
  return opened;
}

// A descriptor keeps the file whatever others do to its name: the open
// is the same as OpenExisting's.
Expected<OpenedFile> PosixHost::OpenToWatch(std::string_view name) { return OpenExisting(name); }

Expected<FileStatus> PosixHost::StatusNow(FileId file) {
  struct stat st {};
  if (fstat(files_.HandleOf(file), &st) != 0) return ExplainFile(Operation::kReadWrite, errno, file);
  return StatusOf(st);
}

namespace {

EntryKind KindOfMode(mode_t mode) {
  return S_ISREG(mode)   ? EntryKind::kFile
         : S_ISDIR(mode) ? EntryKind::kDirectory
         : S_ISLNK(mode) ? EntryKind::kLink
                         : EntryKind::kOther;
}

// The kind of the entry `found` as the directory itself tells it,
// where it does: nothing is looked at.
std::optional<EntryKind> KindListed(const dirent* found) {
#ifdef _DIRENT_HAVE_D_TYPE
  switch (found->d_type) {
    case DT_UNKNOWN: return std::nullopt;
    case DT_REG: return EntryKind::kFile;
    case DT_DIR: return EntryKind::kDirectory;
    case DT_LNK: return EntryKind::kLink;
    default: return EntryKind::kOther;
  }
#else
  static_cast<void>(found);
  return std::nullopt;
#endif
}

}  // namespace

Expected<std::vector<DirectoryEntry>> PosixHost::ListDirectory(std::string_view name) {
  return ListEntries(name, /*lengths=*/true);
}

Expected<std::vector<DirectoryEntry>> PosixHost::ListDirectoryKinds(std::string_view name) {
  return ListEntries(name, /*lengths=*/false);
}

Expected<std::vector<DirectoryEntry>> PosixHost::ListEntries(std::string_view name, bool lengths) {
  auto walked = names_.WalkTarget(name);
  if (!walked) return walked.error();
  const std::string* path = &walked->path;
  errno = walked->error;
  const DirectoryStream owner = *walked ? OpenDirectoryStreamAt(walked->parentFd(), walked->name)
                                        : DirectoryStream(nullptr, closedir);
  if (!owner) return Explain(Operation::kOpen, errno, name, *path);
  DIR* directory = owner.get();
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (const dirent* found = readdir(directory)) {
    const std::string_view entryName = found->d_name;
    if (entryName == "." || entryName == "..") continue;
    DirectoryEntry& entry = entries.emplace_back();
    entry.name = std::string(entryName);
    const std::optional<EntryKind> listed = lengths ? std::nullopt : KindListed(found);
    if (listed) {
      entry.kind = *listed;
    } else if (struct stat st {};
               fstatat(dirfd(directory), found->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.kind = KindOfMode(st.st_mode);
      if (entry.kind == EntryKind::kFile) entry.size = static_cast<std::uint64_t>(st.st_size);
    }
    errno = 0;
  }
  if (errno != 0) return Explain(Operation::kReadWrite, errno, name, *path);
  return entries;
}

namespace {

// Names read from a directory whose kind or length only a stat tells,
// taken by a few threads while the directory is still being read: each
// read's names are a batch, handed out in turns of a few hundred.
class Measuring {
 public:
  Measuring(int directory, unsigned workers) : directory_(directory), workers_(workers) {}
  ~Measuring() { Finish(); }
  Measuring(const Measuring&) = delete;
  Measuring& operator=(const Measuring&) = delete;

  // Hands on a batch; `pending` are the indices into `entries` to measure.
  // The batch must stay where it is until Finish returns.
  void Add(std::vector<DirectoryEntry>& entries, std::vector<std::size_t>&& pending) {
    if (pending.empty()) return;
    {
      const std::lock_guard hold(mutex_);
      total_ += pending.size();
      batches_.push_back({&entries, std::move(pending), 0});
    }
    // A thread for each kNamesPerWorker names, up to the workers asked for.
    while (helpers_.size() + 1 < workers_ && total_ > (helpers_.size() + 1) * kNamesPerWorker) {
      try {
        helpers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        workers_ = 0;  // no more threads: those there, and this one, take the rest
      }
    }
    ready_.notify_all();
  }

  // Measures what is left with the helpers, and waits for them.
  void Finish() {
    {
      const std::lock_guard hold(mutex_);
      done_ = true;
    }
    ready_.notify_all();
    Work();
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
  }

 private:
  static constexpr std::size_t kTurn = 256;             // names a thread takes at a time
  static constexpr std::size_t kNamesPerWorker = 2048;  // fewer are not worth a thread

  struct Batch {
    std::vector<DirectoryEntry>* entries;
    std::vector<std::size_t> pending;
    std::size_t next;  // the first of pending not yet handed out
  };

  // Measures turns of names until no more batches come.
  void Work() {
    while (true) {
      std::vector<DirectoryEntry>* entries = nullptr;
      const std::size_t* from = nullptr;
      const std::size_t* to = nullptr;
      {
        std::unique_lock hold(mutex_);
        ready_.wait(hold, [&] { return done_ || taken_ < batches_.size(); });
        if (taken_ == batches_.size()) return;  // done, and nothing left
        Batch& batch = batches_[taken_];
        const std::size_t count = std::min(kTurn, batch.pending.size() - batch.next);
        entries = batch.entries;
        from = batch.pending.data() + batch.next;
        to = from + count;
        batch.next += count;
        if (batch.next == batch.pending.size()) ++taken_;
      }
      for (; from != to; ++from) Measure((*entries)[*from]);
    }
  }

  // An entry gone meanwhile is kOther.
  void Measure(DirectoryEntry& entry) const {
    struct stat st {};
    entry.kind = EntryKind::kOther;
    if (fstatat(directory_, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    entry.kind = KindOfMode(st.st_mode);
    if (entry.kind == EntryKind::kFile) entry.size = static_cast<std::uint64_t>(st.st_size);
  }

  const int directory_;
  std::size_t workers_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Batch> batches_;  // a deque: a batch stays where it is as others are added
  std::size_t taken_ = 0;      // batches handed out in full
  std::size_t total_ = 0;      // names to measure so far
  bool done_ = false;          // no more batches come
};

}  // namespace

Expected<std::vector<DirectoryEntry>> PosixHost::ListDirectoryInParallel(std::string_view name,
                                                                         unsigned workers) {
  auto walked = names_.WalkTarget(name);
  if (!walked) return walked.error();
  const std::string* path = &walked->path;
  const UniqueFd directory =
      OpenResolved(*walked, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (!directory) return Explain(Operation::kOpen, errno, name, *path);
  // Each read's entries, measured by the threads while the next read goes on.
  std::deque<std::vector<DirectoryEntry>> batches;
  int failure = 0;
  {
    Measuring measuring(directory.get(), workers);
#if defined(__linux__)
    // The names and their kinds in large reads; only files, and names whose
    // kind the file system does not give, are looked at one by one.
    std::vector<std::uint64_t> buffer((128 << 10) / sizeof(std::uint64_t));
    while (true) {
      const ssize_t got = getdents64(directory.get(), buffer.data(), buffer.size() * sizeof(std::uint64_t));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        failure = got < 0 ? errno : 0;
        break;
      }
      std::vector<DirectoryEntry>& entries = batches.emplace_back();
      std::vector<std::size_t> pending;
      const auto* bytes = reinterpret_cast<const char*>(buffer.data());
      for (ssize_t at = 0; at < got;) {
        const auto* found = reinterpret_cast<const dirent64*>(bytes + at);
        at += found->d_reclen;
        const std::string_view entryName = found->d_name;
        if (entryName == "." || entryName == "..") continue;
        DirectoryEntry& entry = entries.emplace_back();
        entry.name = std::string(entryName);
        switch (found->d_type) {
          case DT_DIR: entry.kind = EntryKind::kDirectory; break;
          case DT_LNK: entry.kind = EntryKind::kLink; break;
          case DT_REG:
          case DT_UNKNOWN: pending.push_back(entries.size() - 1); break;
          default: entry.kind = EntryKind::kOther; break;
        }
      }
      measuring.Add(entries, std::move(pending));
    }
#else
    const int copy = fcntl(directory.get(), F_DUPFD_CLOEXEC, 0);
    DIR* stream = copy < 0 ? nullptr : fdopendir(copy);
    if (stream == nullptr) {
      const int error = errno;
      if (copy >= 0) close(copy);
      return Explain(Operation::kOpen, error, name, *path);
    }
    const DirectoryStream owner(stream, closedir);
    std::vector<DirectoryEntry>& entries = batches.emplace_back();
    std::vector<std::size_t> pending;
    errno = 0;
    while (const dirent* found = readdir(stream)) {
      const std::string_view entryName = found->d_name;
      if (entryName != "." && entryName != "..") {
        entries.push_back(DirectoryEntry{std::string(entryName)});
        pending.push_back(entries.size() - 1);
      }
      errno = 0;
    }
    failure = errno;
    measuring.Add(entries, std::move(pending));
#endif
    measuring.Finish();
  }
  if (failure != 0) return Explain(Operation::kReadWrite, failure, name, *path);
  if (batches.size() == 1) return std::move(batches.front());
  std::vector<DirectoryEntry> entries;
  std::size_t count = 0;
  for (const auto& batch : batches) count += batch.size();
  entries.reserve(count);
  for (auto& batch : batches) std::move(batch.begin(), batch.end(), std::back_inserter(entries));
  return entries;
}

Expected<std::uint64_t> PosixHost::Length(FileId file) {
  std::uint64_t length = 0;
  if (const int error = LengthOf(files_.HandleOf(file), length, onNetwork_.contains(file));
      error != 0)
    return ExplainFile(Operation::kReadWrite, error, file);
  return length;
}

Expected<std::size_t> PosixHost::ReadAt(FileId file, std::uint64_t offset,
                                        std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ReadFresh(files_.HandleOf(file), into.data() + done, into.size() - done,
                                static_cast<off_t>(offset + done), onNetwork_.contains(file));
    if (n < 0) return ExplainFile(Operation::kReadWrite, errno, file);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (offset == 0 && done <= kStartKept && readers_.contains(file)) {
    readFromStart_.file = file;
    readFromStart_.bytes.assign(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(done));
  }
  return done;
}

Expected<void> PosixHost::WriteAt(FileId file, std::uint64_t offset,
                                  std::span<const std::uint8_t> bytes) {
  if (const int error = WriteAllAt(files_.HandleOf(file), bytes.data(), bytes.size(), static_cast<off_t>(offset)); error != 0)
    return ExplainFile(Operation::kReadWrite, error, file);
  return {};
}

Expected<void> PosixHost::Append(FileId file, std::span<const std::uint8_t> bytes) {
  if (const int error = WriteAll(files_.HandleOf(file), bytes.data(), bytes.size()); error != 0)
    return ExplainFile(Operation::kReadWrite, error, file);
  return {};
}

Expected<void> PosixHost::Close(FileId file) {
  const auto slot = files_.Take(file);
  onNetwork_.erase(file);
  if (readFromStart_.file == file) readFromStart_.file = -1;
  if (!slot) return FromErrno(Operation::kClose, EBADF);
  if (const auto reader = readers_.find(file); reader != readers_.end()) {
    // Read only, so nothing is left to report at its close: kept for the
    // next open of its name.
    KeptFile kept = std::move(reader->second);
    readers_.erase(reader);
    kept.fd = UniqueFd(slot->handle);
    kept_ = std::move(kept);
    return {};
  }
  // The descriptor is released even when close fails; retrying could close
  // a descriptor that another open has taken meanwhile.
  if (close(slot->handle) != 0 && errno != EINTR)
    return Explain(Operation::kClose, errno, slot->dosName, slot->path);
  return {};
}

Expected<void> PosixHost::Delete(std::string_view name) { return DeleteRegular(name, nullptr); }

Expected<void> PosixHost::DeleteIfStill(std::string_view name, const FileStatus& file) {
  return DeleteRegular(name, &file);
}

Expected<void> PosixHost::DeleteRegular(std::string_view name, const FileStatus* onlyThis) {
  auto walked = names_.Walk(name);
  if (!walked) return walked.error();
  const std::string* path = &walked->path;
  // Judged and removed in the one directory the walk found.
  if (!*walked) return Explain(Operation::kDelete, walked->error, name, *path);
  struct stat st {};
  if (fstatat(walked->parentFd(), walked->name.c_str(), &st, 0) != 0)
    return Explain(Operation::kDelete, errno, name, *path);
  if (!S_ISREG(st.st_mode)) return HostError{dos_error::kFileNotFound};
  if (onlyThis != nullptr && !StatusOf(st).SameFileAs(*onlyThis))
    return HostError{dos_error::kFileNotFound, 0,
                     std::string(name) + " (" + *path + ") holds another file than the one found "
                     "there, which is left as it is"};
  if (IsReadOnlyMode(st.st_mode))
    return HostError{dos_error::kPathFileAccessError, 0,
                     std::string(name) + " (" + *path +
                         ") is read-only (no write permission for anyone), so it is not "
                         "deleted, even by root"};
  if (unlinkat(walked->parentFd(), walked->name.c_str(), 0) != 0)
    return Explain(Operation::kDelete, errno, name, *path);
  names_.NoteGone(*walked);
  return {};
}

Expected<void> PosixHost::MakeDirectory(std::string_view name) {
  auto walked = names_.Walk(name);
  if (!walked) return walked.error();
  const std::string* path = &walked->path;
  if (!*walked) return Explain(Operation::kOpen, walked->error, name, *path);
  if (mkdirat(walked->parentFd(), walked->name.c_str(), 0777) == 0) {
    names_.NoteMade(*walked);
    return {};
  }
  const int error = errno;
  struct stat st {};
  if (error == EEXIST && fstatat(walked->parentFd(), walked->name.c_str(), &st, 0) == 0 &&
      S_ISDIR(st.st_mode))
    return {};
  if (error == EEXIST) return HostError{dos_error::kPathFileAccessError};
  return Explain(Operation::kOpen, error, name, *path);
}

Expected<void> PosixHost::Rename(std::string_view source, std::string_view destination) {
  auto fromName = names_.Walk(source);
  if (!fromName) return fromName.error();
  auto toName = names_.Walk(destination);
  if (!toName) return toName.error();
  const std::string* from = &fromName->path;
  const std::string* to = &toName->path;
  struct stat st {};
  if (const int error = LookedAt(*fromName, st); error != 0)
    return Explain(Operation::kDelete, error, source, *from);
  if (!S_ISREG(st.st_mode)) return HostError{dos_error::kFileNotFound};
  if (!*toName) return Explain(Operation::kOpen, toName->error, destination, *to);
  const int fromDirectory = fromName->parentFd();
  const int toDirectory = toName->parentFd();
  // A second link, then the first one gone: the file is never replaced
  // and never under neither name.
  if (linkat(fromDirectory, fromName->name.c_str(), toDirectory, toName->name.c_str(), 0) != 0) {
    const int error = errno;
    if (error == EEXIST || error == EXDEV) return HostError{dos_error::kPathFileAccessError};
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP)
      return Explain(Operation::kOpen, error, destination, *to);
    // A file system without links: a rename where nothing is in the way.
    struct stat there {};
    if (StatResolved(*toName, there) == 0) return HostError{dos_error::kPathFileAccessError};
    if (renameat(fromDirectory, fromName->name.c_str(), toDirectory, toName->name.c_str()) != 0)
      return Explain(Operation::kOpen, errno, destination, *to);
  } else if (unlinkat(fromDirectory, fromName->name.c_str(), 0) != 0) {
    return Explain(Operation::kDelete, errno, source, *from);
  }
  names_.NoteGone(*fromName);
  names_.NoteMade(*toName);
  return {};
}

Expected<void> PosixHost::Flush(FileId file) {
  // A file system that cannot flush has nothing more to put on disk.
  if (const int error = FlushData(files_.HandleOf(file)); error != 0)
    return ExplainFile(Operation::kReadWrite, error, file);
  return {};
}

Expected<void> PosixHost::FlushDirectory(std::string_view name) {
  auto walked = names_.Walk(name);
  if (!walked) return walked.error();
  const std::string* path = &walked->path;
  if (!*walked) return Explain(Operation::kOpen, walked->error, name, *path);
  UniqueFd opened;
  const int fd = ReadableFd(*walked->parent, opened);
  if (fd < 0) return Explain(Operation::kOpen, errno, name, *path);
  // A file system that cannot flush a directory keeps its names as it
  // keeps them (FlushFile says 0); any other failure is reported, since a
  // name just placed may not survive a power cut.
  if (const int error = FlushFile(fd); error != 0)
    return Explain(Operation::kReadWrite, error, name, *path);
  return {};
}

Expected<UniqueFd> PosixHost::VolumeOf(std::string_view name, std::string& path) {
  auto walked = names_.Walk(name);
  if (!walked) return walked.error();
  path = walked->path;
  if (!*walked) return Explain(Operation::kOpen, walked->error, name, path);
  UniqueFd opened = OpenResolved(*walked, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (opened) return opened;
  const int fd = ReadableFd(*walked->parent, opened);
  if (fd < 0) return Explain(Operation::kOpen, errno, name, path);
  if (!opened) opened = UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!opened) return Explain(Operation::kOpen, errno, name, path);
  return opened;
}

int PosixHost::AwaitVolumeFlush() {
  if (!volumeFlush_.joinable()) return 0;
  volumeFlush_.join();
  return std::exchange(volumeFlushError_, 0);
}

Expected<void> PosixHost::FlushVolumeOf(std::string_view name) {
  // A flush begun before has put part of it on disk already. A failure it
  // met is this flush's too: the file system tells a failure to write back
  // once, and a descriptor opened after that is not told it again.
  const int begun = AwaitVolumeFlush();
  std::string path;
  auto volume = VolumeOf(name, path);
  if (!volume) return volume.error();
  if (syncfs(volume->get()) != 0) return Explain(Operation::kReadWrite, errno, name, path);
  if (begun != 0) return Explain(Operation::kReadWrite, begun, name, path);
  return {};
}

Expected<void> PosixHost::StartFlushingVolumeOf(std::string_view name) {
  if (volumeFlush_.joinable()) return {};  // one is under way
  std::string path;
  auto volume = VolumeOf(name, path);
  if (!volume) return volume.error();
  // The thread takes no signal: an interruption is the main thread's.
  sigset_t all {}, before {};
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    volumeFlush_ = std::thread([this, fd = std::move(*volume)] {
      volumeFlushError_ = syncfs(fd.get()) == 0 ? 0 : errno;
    });
  } catch (const std::system_error&) {
    // No thread to be had (a limit on tasks): the batch's own flush does
    // all of it.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return {};
}

Expected<void> PosixHost::Truncate(FileId file, std::uint64_t length) {
  while (ftruncate(files_.HandleOf(file), static_cast<off_t>(length)) != 0) {
    if (errno == EINTR) continue;
    return ExplainFile(Operation::kReadWrite, errno, file);
  }
  return {};
}

Expected<FileStatus> PosixHost::Identify(std::string_view name) {
  auto walked = names_.WalkTarget(name);
  if (!walked) return walked.error();
  struct stat st {};
  if (const int error = LookedAt(*walked, st); error != 0)
    return ExplainResolved(Operation::kDelete, error, name, *walked);
  return StatusOf(st);
}

Expected<void> PosixHost::AdmitSource(std::string_view name) {
  return AdmitUploadSource(name, options_.uploadDirectories, EACCES, UploadPaths{names_});
}

namespace {

// A file's directory and its name as DOS compares it.
std::string SpellingKey(const ResolvedName& name) {
  return std::to_string(name.parent->device) + ":" + std::to_string(name.parent->inode) + "/" +
         ascii::UpperCased(name.name);
}

}  // namespace

Expected<void> PosixHost::RemovePlaced(std::string_view name, const FileStatus& placed) {
  auto walked = names_.Walk(name);
  if (!walked) return walked.error();
  const std::string* path = &walked->path;
  struct stat st {};
  if (const int error = LookedAt(*walked, st); error != 0)
    return ExplainResolved(Operation::kDelete, error, name, *walked);
  if (!StatusOf(st).SameFileAs(placed)) return HostError{dos_error::kFileNotFound};
  if (unlinkat(walked->parentFd(), walked->name.c_str(), 0) != 0)
    return Explain(Operation::kDelete, errno, name, *path);
  names_.NoteGone(*walked);
  removedSpellings_[SpellingKey(*walked)] = walked->name;
  return {};
}

Expected<void> PosixHost::RestoreAttributes(std::string_view name, const FileStatus& file,
                                            std::uint32_t attributes) {
  auto walked = names_.Walk(name);
  if (!walked) return walked.error();
  const std::string* path = &walked->path;
  const UniqueFd fd = OpenResolved(*walked, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (!fd) return Explain(Operation::kOpen, errno, name, *path);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return Explain(Operation::kOpen, errno, name, *path);
  if (!StatusOf(st).SameFileAs(file)) return HostError{dos_error::kFileNotFound};
  if (fchmod(fd.get(), static_cast<mode_t>(attributes & 07777)) != 0)
    return Explain(Operation::kOpen, errno, name, *path);
  return {};
}

Expected<void> PosixHost::RestoreEmpty(std::string_view name, const FileStatus& former) {
  auto walked = names_.Walk(name);
  if (!walked) return walked.error();
  if (const auto removed = removedSpellings_.find(SpellingKey(*walked)); removed != removedSpellings_.end()) {
    if (walked->path.ends_with(walked->name))
      walked->path.replace(walked->path.size() - walked->name.size(), std::string::npos, removed->second);
    walked->name = removed->second;
    removedSpellings_.erase(removed);
  }
  const std::string* path = &walked->path;
  const UniqueFd fd = OpenResolved(*walked, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (!fd) return Explain(Operation::kOpen, errno, name, *path);
  names_.NoteMade(*walked);
  if (fchmod(fd.get(), static_cast<mode_t>(former.attributes & 07777)) != 0)
    return Explain(Operation::kOpen, errno, name, *path);
  return {};
}

Expected<bool> PosixHost::MoveByLink(std::string_view source, std::string_view destination,
                                     const FileStatus& probed) {
  if (!options_.comspec.empty()) return false;  // another interpreter places the file
  auto sourcePath = names_.Walk(source);
  if (!sourcePath) return false;
  auto targetPath = names_.Walk(destination);
  if (!targetPath) return targetPath.error();
  struct stat seen {};
  seen.st_dev = static_cast<dev_t>(probed.device);
  seen.st_ino = static_cast<ino_t>(probed.inode);
  seen.st_size = static_cast<off_t>(probed.size);
  seen.st_mtim.tv_sec = static_cast<time_t>(probed.modifiedNanoseconds / 1'000'000'000);
  seen.st_mtim.tv_nsec = static_cast<long>(probed.modifiedNanoseconds % 1'000'000'000);
  return LinkIntoPlace(*sourcePath, *targetPath, seen,
                       PlacementOptions{locked_, &swept_, {}, flushEachPlacement_}, &names_);
}

Expected<CommandReport> PosixHost::RunCommand(std::string_view command) {
  return RunBuiltinOrInterpreter(command, nullptr);
}

Expected<CommandReport> PosixHost::RunCommandOnHeld(std::string_view command, FileId source) {
  if (!options_.comspec.empty()) return RunBuiltinOrInterpreter(command, nullptr);
  HeldSourceFile held;
  held.fd = files_.HandleOf(source);
  if (const auto reader = readers_.find(source); reader != readers_.end())
    held.status = reader->second.status;
  else if (fstat(held.fd, &held.status) != 0)
    return ExplainFile(Operation::kReadWrite, errno, source);
  if (readFromStart_.file == source &&
      readFromStart_.bytes.size() == static_cast<std::uint64_t>(held.status.st_size))
    held.whole = readFromStart_.bytes;
  return RunBuiltinOrInterpreter(command, &held);
}

Expected<CommandReport> PosixHost::RunBuiltinOrInterpreter(std::string_view command,
                                                           const HeldSourceFile* held) {
  if (!options_.comspec.empty()) {
    // Names in the form the interpreter reads as names, or refused.
    const InterpreterCommand prepared = CommandFor(KindOfInterpreter(options_.comspec), command);
    if (!prepared.refusal.empty()) return CommandReport{prepared.refusal, true};
    if (auto started = StartInterpreter(prepared.command, prepared.delayedExpansionOff); !started)
      return started.error();
    return CommandReport{};  // another interpreter gives no reason
  }
  bool placedOnDisk = false;
  bool nameTaken = false;
  std::optional<FileStatus> placed;
  const CopyOutcome outcome = RunBuiltinCommand(
      command,
      [this, &placedOnDisk, &nameTaken, &placed, held](std::string_view source,
                                                       std::string_view destination) {
        ProgressLine line([this](std::string_view bytes) { WriteError(bytes); },
                          errorsToTerminal_, options_.progressAfter);
        PlacementOptions placement{locked_, &swept_, {}, flushEachPlacement_};
        if (errorsToTerminal_)
          placement.progress = [&](std::uint64_t copied, std::uint64_t total) {
            line.ShowCopy(copied, total);
          };
        CopyOutcome copied = CopyFileAtomically(
            names_, source, destination, placement,
            [this](const ResolvedName& name) { return HeldSource(name); }, held);
        placedOnDisk = placement.flushEach && copied.reason.empty();
        nameTaken = copied.nameTaken;
        placed = copied.placed;
        return copied;
      },
      [this](std::string_view bytes) { WriteConsole(bytes); });
  const bool whole = outcome.reason.empty();
  return CommandReport{outcome.reason, outcome.sourceAtFault, placedOnDisk && whole, nameTaken,
                       whole ? placed : std::nullopt};
}

Expected<void> PosixHost::StartInterpreter(std::string_view command, bool delayedExpansionOff) {
  // What another program makes, no listing of this run's holds.
  names_.NoteOtherProgram();
  auto program = names_.Resolve(options_.comspec);
  if (!program)
    return HostError{dos_error::kIllegalFunctionCall, 0,
                     "COMSPEC=" + options_.comspec + ": " +
                         (program.error().detail.empty()
                              ? std::string(dos_error::Message(program.error().number))
                              : program.error().detail)};

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options_.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, names_.WorkingDirectory().c_str());
  // No question the interpreter asks waits for an answer.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::string argument0 = *program;
  std::string noDelayedExpansion = "/V:OFF";
  std::string slashC = "/C";
  std::string tail(command);
  std::vector<char*> argv{argument0.data()};
  if (delayedExpansionOff) argv.push_back(noDelayedExpansion.data());
  argv.insert(argv.end(), {slashC.data(), tail.data(), nullptr});
  pid_t child = 0;
  const int error =
      posix_spawn(&child, program->c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    HostError failure = FromErrno(Operation::kStartProgram, error);
    failure.detail = "COMSPEC=" + options_.comspec + " (" + *program + "): " + std::strerror(error);
    return failure;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

namespace {

// While it lives, the process's own children are not reaped for it: a
// SIGCHLD ignored (or SA_NOCLDWAIT) from whoever started the process
// would make waitpid lose the program's status. What was set comes back.
class ChildrenKept {
 public:
  ChildrenKept() {
    if (sigaction(SIGCHLD, nullptr, &former_) != 0) return;
    if (former_.sa_handler != SIG_IGN && (former_.sa_flags & SA_NOCLDWAIT) == 0) return;
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    changed_ = sigaction(SIGCHLD, &defaults, nullptr) == 0;
  }
  ~ChildrenKept() {
    if (changed_) sigaction(SIGCHLD, &former_, nullptr);
  }
  ChildrenKept(const ChildrenKept&) = delete;
  ChildrenKept& operator=(const ChildrenKept&) = delete;

 private:
  struct sigaction former_ {};
  bool changed_ = false;
};

// The processes whose parent this process (any of its threads) is.
std::set<pid_t> ChildrenOfThisProcess() {
  std::set<pid_t> children;
  const DirectoryStream tasks = OpenDirectoryStreamAt(AT_FDCWD, "/proc/self/task");
  if (!tasks) return children;
  while (const dirent* task = readdir(tasks.get())) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
    const UniqueFd list =
        OpenRetrying(std::string("/proc/self/task/") + task->d_name + "/children", O_RDONLY | O_CLOEXEC);
    if (!list) continue;
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ReadRetrying(list.get(), buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find(' ', at);
      const std::string number = text.substr(at, end - at);
      if (!number.empty()) children.insert(static_cast<pid_t>(std::strtol(number.c_str(), nullptr, 10)));
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return children;
}

// While it lives, this process adopts what a program it runs leaves when
// that program ends (it is their subreaper), also what left the program's
// group with setsid and so escaped the kill of the group. At its end each
// such orphan is killed and reaped, and so is what that one leaves in
// turn, so that nothing the program started outlives it holding the file
// it was given. Children the process had before are left alone.
class OrphansEnded {
 public:
  OrphansEnded() : before_(ChildrenOfThisProcess()) {
    int was = 0;
    if (prctl(PR_GET_CHILD_SUBREAPER, &was) == 0 && was == 0)
      adopting_ = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  }
  ~OrphansEnded() {
    for (int round = 0; round < 64; ++round) {
      std::vector<pid_t> orphans;
      for (const pid_t pid : ChildrenOfThisProcess())
        if (!before_.contains(pid)) orphans.push_back(pid);
      if (orphans.empty()) break;
      for (const pid_t pid : orphans) kill(pid, SIGKILL);
      for (const pid_t pid : orphans)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (adopting_) prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  OrphansEnded(const OrphansEnded&) = delete;
  OrphansEnded& operator=(const OrphansEnded&) = delete;

 private:
  std::set<pid_t> before_;
  bool adopting_ = false;
};

}  // namespace

Expected<int> PosixHost::RunProgram(const std::vector<std::string>& arguments) {
  // What another program makes, no listing of this run's holds.
  names_.NoteOtherProgram();
  if (arguments.empty()) return HostError{dos_error::kFileNotFound, ENOENT};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The program gets the default dispositions and no blocked signal,
  // whatever this process has made of them.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGQUIT}) sigaddset(&defaults, signal);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const ChildrenKept kept;  // until the program is reaped
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return FromErrno(Operation::kStartProgram, error);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

Expected<OpenedFile> PosixHost::CopyUnnamed(std::string_view source, std::string_view directory) {
  auto opened = OpenExisting(source);
  if (!opened) return opened.error();
  const auto in = files_.Take(opened->id);
  UniqueFd from(in->handle);
  auto where = names_.WalkTarget(directory);
  if (!where) return where.error();
  const std::string* path = &where->path;
  // The directory as the walk found it; the copy is made relative to it.
  const UniqueFd at = OpenResolved(*where, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (!at) return Explain(Operation::kOpen, errno, directory, *path);
  // Readable by its owner only: the program reads it through /dev/fd/N,
  // which opens it again.
  UniqueFd copy;
#ifdef O_TMPFILE
  copy = OpenAtRetrying(at.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  for (int attempt = 0; !copy && attempt < kTemporaryFileAttempts; ++attempt) {
    const std::string name = TemporaryFileName(static_cast<unsigned long>(getpid()), attempt);
    copy = OpenAtRetrying(at.get(), name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (copy) {
      unlinkat(at.get(), name.c_str(), 0);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (!copy) return Explain(Operation::kOpen, errno, directory, *path);
  bool readingFailed = false;
  if (const int error = CopyContents(from.get(), copy.get(), readingFailed); error != 0)
    return readingFailed ? Explain(Operation::kReadWrite, error, source, in->path)
                         : Explain(Operation::kReadWrite, error, directory, *path);
  OpenedFile made;
  made.status = opened->status;
  made.created = true;
  made.id = files_.Adopt({copy.Release(), std::string(source), in->path});
  return made;
}

Expected<ProgramRun> PosixHost::RunProgramOnFile(const std::vector<std::string>& arguments,
                                                 FileId file, int timeoutSeconds) {
  names_.NoteOtherProgram();
  if (arguments.empty()) return HostError{dos_error::kFileNotFound, ENOENT};
  const int fd = files_.HandleOf(file);
  if (fd < 0) return HostError{dos_error::kIllegalFunctionCall, EBADF};
  // The program's own descriptor: a duplicate without close-on-exec, made
  // and closed here (the host starts nothing meanwhile).
  UniqueFd passed(fcntl(fd, F_DUPFD, 3));
  if (!passed) return FromErrno(Operation::kStartProgram, errno);
  lseek(passed.get(), 0, SEEK_SET);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return FromErrno(Operation::kStartProgram, errno);
  UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGQUIT}) sigaddset(&defaults, signal);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  // A group of its own, so that a program killed for its time takes what
  // it started with it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), 2);

  std::vector<std::string> copies = arguments;
  copies.push_back("/dev/fd/" + std::to_string(passed.get()));
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Until the program is reaped; the program starts with SIGCHLD at its default too.
  const ChildrenKept kept;
  const OrphansEnded orphans;
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  passed.Close();
  writing.Close();
  if (error != 0) return FromErrno(Operation::kStartProgram, error);

  ProgramRun run;
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::int64_t deadline =
      now.tv_sec * 1000LL + now.tv_nsec / 1'000'000 + std::int64_t{timeoutSeconds} * 1000;
  char buffer[4096];
  const auto drain = [&] {
    const ssize_t got = ReadRetrying(reading.get(), buffer, sizeof buffer);
    if (got <= 0) return false;
    const std::size_t room = kLongestProgramOutput - std::min(kLongestProgramOutput, run.output.size());
    run.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    return true;
  };
  int status = 0;
  bool reaped = false;
  bool ended = false;  // the output's end: no one writes it any more
  // Until the program ends or its time is up.
  while (!reaped) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1'000'000);
    if (left <= 0) {
      run.timedOut = true;
      kill(-child, SIGKILL);
      break;
    }
    if (options_.ownsInterruptions && pendingInterruption != 0) {
      run.interrupted = true;
      kill(-child, SIGKILL);
      break;
    }
    if (!ended) {
      pollfd watched{reading.get(), POLLIN, 0};
      const int ready = poll(&watched, 1, static_cast<int>(std::min<std::int64_t>(left, 50)));
      if (ready > 0) ended = !drain();
    } else {
      timespec pause{0, 1'000'000};
      nanosleep(&pause, nullptr);
    }
    const pid_t done = waitpid(child, &status, WNOHANG);
    reaped = done == child;
  }
  while (!reaped && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // What it started and left behind goes with it; what it wrote before is
  // still read.
  kill(-child, SIGKILL);
  fcntl(reading.get(), F_SETFL, O_NONBLOCK);
  while (!ended && drain()) {
  }
  run.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return run;
}

Expected<std::unique_ptr<BoardLock>> PosixHost::LockBoard(std::string_view directory,
                                                          LockTurn turn) {
  const std::string name = BoardLockName(directory);
  // Each taking of the lock walks the board's directories afresh: what was
  // remembered of them may have changed while another run held it.
  names_.Forget();
  kept_.reset();
  // Through a link the board's user or root made, as every open of a
  // board file goes; another user's link is refused by the walk.
  auto walked = names_.WalkTarget(name);
  if (!walked) return walked.error();
  const std::string* path = &walked->path;
  UniqueFd fd;
  const auto openLockFile = [&]() -> Expected<void> {
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    fd = OpenBreakingLease(*walked, kFlags);
    if (!fd && errno == ENOENT) {
      // Made as any board file is where the board has none yet (an empty
      // upload number file reads as none), and put on disk with its name
      // at once: the numbers an upload writes into it must not outlive it.
      fd = OpenResolved(*walked, kFlags | O_CREAT | O_EXCL, 0666);
      if (!fd && errno == EEXIST) {
        fd = OpenBreakingLease(*walked, kFlags);
      } else if (fd) {
        UniqueFd directoryOpened;
        const int parentFd = ReadableFd(*walked->parent, directoryOpened);
        int error = FlushFile(fd.get());
        if (error == 0) error = parentFd < 0 ? errno : FlushFile(parentFd);
        if (error != 0) return Explain(Operation::kReadWrite, error, name, *path);
      }
    }
    if (!fd) return Explain(Operation::kOpen, errno, name, *path);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return HostError{dos_error::kPathFileAccessError, 0, *path + " is not a regular file"};
    return {};
  };
  if (auto opened = openLockFile(); !opened) return opened.error();

  // The lock is a byte of the upload number file far beyond any offset
  // anyone reads or writes (2^30), so that no cleanup of stray files can
  // remove what two runs exclude each other by, and no board program's own
  // reads or writes ever meet it. A run that waits holds a shared lock on
  // the byte after it, which a run taking the lock again looks at first.
  // An open-file-description lock reaches an NFS server through its lock
  // manager and stays while other descriptors of the file are opened and
  // closed; flock on the same file serves where that is refused, without
  // the waiters' mark. Every run takes the lock the same way, so every node
  // excludes every other.
  constexpr off_t kLockByte = BoardLockOffset();
  constexpr off_t kWaitersByte = kLockByte + 1;
  const auto range = [](short type, off_t start) {
    struct flock byte {};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = start;
    byte.l_len = 1;
    return byte;
  };
  bool descriptionLocks = true;
  struct statfs volume {};
  const bool onSmb = fstatfs(fd.get(), &volume) == 0 && IsSmbMagic(static_cast<long>(volume.f_type));
  bool announced = false;
  const auto markWaiting = [&] {
    if (!descriptionLocks) return;
    struct flock mark = range(F_RDLCK, kWaitersByte);
    while (fcntl(fd.get(), F_OFD_SETLK, &mark) != 0 && errno == EINTR) {
    }
  };
  std::string refused;
  LockWait wait;
  wait.tryOnce = [&]() -> LockTry {
    struct flock lock = range(F_WRLCK, kLockByte);
    const int result = descriptionLocks ? fcntl(fd.get(), F_OFD_SETLK, &lock)
                                        : flock(fd.get(), LOCK_EX | LOCK_NB);
    if (result != 0) {
      const int error = errno;
      if (error == EINTR) return {LockTry::kAgain, error};
      if (LockingUnsupported(error)) {
        refused += std::string(refused.empty() ? "" : "; ") +
                   (descriptionLocks ? "open-file-description lock: " : "flock: ") +
                   std::strerror(error);
        if (!descriptionLocks) return {LockTry::kUnsupported, error, refused};
        descriptionLocks = false;
        return {LockTry::kAgain, error};
      }
      if (error == EWOULDBLOCK || error == EAGAIN || error == EACCES) {
        if (descriptionLocks && !onSmb) {
          // No run takes the lock shared: a shared lock there is a reader
          // of the file stalling every upload, which no wait ends. The
          // CIFS client cannot tell: it tests by taking the byte
          // exclusively and then shared, and calls a lock released between
          // the two a shared one.
          struct flock holder = range(F_WRLCK, kLockByte);
          if (fcntl(fd.get(), F_OFD_GETLK, &holder) == 0 && holder.l_type == F_RDLCK)
            return {LockTry::kRefused, EACCES, SharedHoldText(*path, holder.l_pid)};
        }
        // The CIFS client can call busy a lock the server has just granted
        // this descriptor (another description on the client still holds
        // it locally while its release is on the way): the server keeps
        // the byte for this descriptor, and every later try, this run's
        // own included, conflicts with it. Closing the descriptor gives
        // back whatever the server granted it and nothing of anyone
        // else's; unlocking the byte instead let the lock cross between
        // runs. The waiters' mark goes with the descriptor and is set
        // again.
        if (onSmb) {
          if (auto reopened = openLockFile(); !reopened) return {LockTry::kFailed, errno};
          if (announced) markWaiting();
        }
        return {LockTry::kBusy, error};
      }
      return {LockTry::kFailed, error};
    }
    // A lock file deleted or replaced meanwhile locks nothing the next run
    // would see: the lock must be on the file the name holds now.
    struct stat locked {};
    struct stat named {};
    if (fstat(fd.get(), &locked) == 0 && StatResolved(*walked, named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
      return {LockTry::kTaken};
    if (auto reopened = openLockFile(); !reopened) return {LockTry::kFailed, errno};
    return {LockTry::kAgain};
  };
  wait.announce = [&] {
    announced = true;
    markWaiting();
  };
  wait.withdraw = [&] {
    announced = false;
    if (!descriptionLocks) return;
    struct flock mark = range(F_UNLCK, kWaitersByte);
    while (fcntl(fd.get(), F_OFD_SETLK, &mark) != 0 && errno == EINTR) {
    }
  };
  wait.othersWaiting = [&] {
    if (!descriptionLocks) return false;
    // Another's shared mark is what keeps an exclusive one from being set
    // (an exclusive lock there is a run locking the whole file instead).
    struct flock probe = range(F_WRLCK, kWaitersByte);
    while (fcntl(fd.get(), F_OFD_GETLK, &probe) != 0) {
      if (errno != EINTR) return false;
    }
    return probe.l_type == F_RDLCK;
  };
  wait.yieldToWaiters = turn == LockTurn::kAfterWaiters;
  wait.endIfInterrupted = [this] { EndIfInterrupted(); };
  wait.explain = [&](int error) { return Explain(Operation::kOpen, error, name, *path); };
  wait.shownPath = *path;
  wait.timeout = options_.lockTimeout;
  wait.writeError = [this](std::string_view bytes) { WriteError(bytes); };
  wait.watched = errorsToTerminal_;
  wait.progressAfter = options_.progressAfter;
  auto waited = WaitForBoardLock(wait);
  if (!waited) return waited.error();
  StopInterruptions();
  std::unique_ptr<BoardLock> lock;
  if (!waited->held) {
    lock = std::make_unique<UnheldLock>(waited->whyNotHeld);
  } else {
    locked_ = true;
    names_.NoteLocked();
    lock = std::make_unique<ListedUnderLock>(
        std::make_unique<FileLock<UniqueFd>>(std::move(fd)), names_);
  }
  if (!options_.stopsBetweenBatches) return lock;
  batchHeld_ = true;
  return std::unique_ptr<BoardLock>(std::make_unique<BatchLock>(std::move(lock), inBatch_));
}

void PosixHost::EndIfInterrupted() {
  // Inside a batch an interruption is only recorded: the program stops
  // itself once the batch is written. So it is once one may have been
  // written: the program looks again when it next holds the lock (or
  // before it takes it), and stops with its summary, which ending the
  // process here would lose.
  if (!options_.ownsInterruptions || inBatch_ || batchHeld_) return;
  const int signal = pendingInterruption;
  if (signal == 0) return;
  // Ends the process the way the signal itself would have, so that the
  // caller sees 128 plus its number.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  sigaction(signal, &defaults, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

void PosixHost::StopInterruptions() {
  if (!options_.ownsInterruptions) return;
  EndIfInterrupted();
  // A program that stops itself keeps recording them.
  if (options_.stopsBetweenBatches) return;
  for (const int signal : kInterruptions) ::signal(signal, SIG_IGN);
}

int PosixHost::InterruptionAsked() {
  return options_.ownsInterruptions ? static_cast<int>(pendingInterruption) : 0;
}

std::int64_t PosixHost::NowNanoseconds() {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

LocalTime PosixHost::Now() {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  tzset();
  tm local {};
  localtime_r(&now.tv_sec, &local);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min,         local.tm_sec,     static_cast<int>(now.tv_nsec / 10'000'000)};
}

void PosixHost::WriteConsole(std::string_view bytes) {
  if (WriteAll(STDOUT_FILENO, bytes.data(), bytes.size()) != 0) consoleFailed_ = true;
}

void PosixHost::WriteError(std::string_view bytes) {
  WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

// A POSIX file system keeps no short names: the alias is the run's own,
// known to no other interpreter.
Expected<FileAlias> PosixHost::NameHostFile(std::string_view root, std::string_view hostName,
                                            std::string_view alias) {
  const bool driveRoot = root.size() == 3 && ascii::IsLetter(root[0]) && root[1] == ':' &&
                         (root[2] == '\\' || root[2] == '/');
  if (!driveRoot || !IsValidShortFileName(alias) || hostName.empty() || hostName == "." ||
      hostName == ".." || hostName.find('/') != std::string_view::npos ||
      hostName.find('\0') != std::string_view::npos)
    return HostError{dos_error::kBadFileName, 0,
                     std::string(hostName) + " cannot be named " + std::string(alias) + " on " +
                         std::string(root)};
  auto directory = names_.Walk(root);
  if (!directory) return directory.error();
  const std::string taken = std::string(alias) + " is taken in " + directory->path;
  const UniqueFd listed = OpenResolved(*directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed && posix::ListDirectory(listed.get()).contains(std::string(alias)))
    return HostError{dos_error::kPathFileAccessError, EEXIST, taken};
  if (!names_.Alias(root[0], std::string(alias), std::string(hostName)))
    return HostError{dos_error::kPathFileAccessError, EEXIST, taken + " by another file's alias"};
  return FileAlias{std::string(root.substr(0, 2)) + "\\" + ascii::UpperCased(alias), false};
}

std::string PosixHost::HostPathOf(std::string_view name) {
  auto path = names_.Resolve(name);
  return path ? *path : std::string();
}

std::string PosixHost::BoardText(std::string_view typed) {
  if (!options_.utf8Locale || !IsValidUtf8(typed)) return std::string(typed);
  return Utf8ToCodePage437(typed);
}

std::string PosixHost::BoardTextOfFile(std::string_view bytes) {
  const bool pastAscii = std::any_of(bytes.begin(), bytes.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (!pastAscii || !IsValidUtf8(bytes)) return std::string(bytes);
  return Utf8ToCodePage437(bytes);
}

std::string PosixHost::ShownText(std::string_view board) {
  if (!options_.utf8Locale) return std::string(board);
  return CodePage437ToUtf8(board);
}

void PosixHost::ClearScreen() {
  if (isatty(STDOUT_FILENO) == 1) WriteConsole("\x1b[H\x1b[2J");
}

bool PosixHost::ConsoleIsInteractive() { return interactive_; }

void PosixHost::WaitForKey() {
  termios saved {};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  tcflush(STDIN_FILENO, TCIFLUSH);
  char key = 0;
  ReadRetrying(STDIN_FILENO, &key, 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void CatchInterruptions() {
  struct sigaction record {};
  record.sa_handler = RecordInterruption;
  sigemptyset(&record.sa_mask);
  for (const int signal : kInterruptions) sigaction(signal, &record, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

Expected<MappedPath> PosixHost::MapDrive(char letter, std::string_view hostPath) {
  std::string path(hostPath);
  // As every command line tool takes it: from where the process started,
  // whatever directory the board's names start from.
  if (!path.starts_with('/')) path = ProcessWorkingDirectory() + "/" + path;
  // Walked by descriptors, a link followed only where the link rule lets
  // it (another user's link to a private file is refused, never copied);
  // the drive is the directory the walk holds, and the file is then
  // reached from it by its own name, as any name is.
  auto walked = names_.WalkHostPath(path);
  if (!walked) {
    HostError error = walked.error();
    if (error.detail.empty()) error.detail = std::string(hostPath) + ": no such file or directory";
    return error;
  }
  MappedPath mapped;
  mapped.directory = walked->file.empty();
  const std::string directory = walked->directory->path;
  mapped.hostPath = mapped.directory ? directory : (directory == "/" ? "" : directory) + "/" + walked->file;
  if (!mapped.directory && !S_ISREG(walked->seen.st_mode))
    return HostError{dos_error::kDeviceUnavailable, 0,
                     std::string(hostPath) + " is neither a regular file nor a directory"};
  if (!names_.MapDrive(letter, walked->directory))
    return HostError{dos_error::kFileNotFound, 0, std::string(hostPath) + ": no such directory"};
  mapped.root = std::string(1, ascii::ToUpper(letter)) + ":\\";
  mapped.hostDirectory = directory;
  mapped.dosName = mapped.root;
  if (!mapped.directory) mapped.dosName += mapped.hostPath.substr(mapped.hostPath.rfind('/') + 1);
  return mapped;
}

}  // namespace quillet::posix
