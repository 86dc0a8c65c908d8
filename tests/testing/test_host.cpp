/*
 * Stands between an upload and a working POSIX host, so that a test can make a chosen operation
 * fail and then examine what reached the disk. An operation first passes through Fails, which
 * numbers and logs it and may stop it there; otherwise it goes on to real_, and writes, flushes,
 * placements and removals that succeed are told to the journal, if one is set, under the same
 * number. The opens here keep the host path of each file by its id, and writes mark the id,
 * because later calls carry only the id. RunIn starts an upload on such a host and gathers its
 * output.
 */
#include "testing/test_host.h"

#include "platform/board_lock.h"
#include "testing/flush_spy.h"

#include <sys/stat.h>

#include <unistd.h>

#include <random>
#include <sstream>

namespace quillet::testing {

TempDir::TempDir() {
  std::random_device seed;
  const auto base = std::filesystem::temp_directory_path();
  // create_directory returns false when the name is already taken, so the loop draws another
  // number rather than share a directory with another test. Any other failure throws and ends the
  // loop.
  for (;;) {
    path_ = base / ("quillet-test-" + std::to_string(getpid()) + "-" + std::to_string(seed()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

// Nothing here may throw out of a destructor, hence the error_code overloads. Each entry gets its
// permissions before the iterator moves on, so a directory made unreadable can be entered by the
// next step. An error ends the walk early, and the removal is still tried.
TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files and directories a test made must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Lets the directory be set inside the initializer list, before real_ is built from the options.
// It replaces any working directory the caller put there.
posix::PosixHostOptions WithWorkingDirectory(posix::PosixHostOptions options,
                                             const std::filesystem::path& directory) {
  options.workingDirectory = directory.string();
  return options;
}

}  // namespace

TestHost::TestHost(const std::filesystem::path& workingDirectory,
                   posix::PosixHostOptions options)
    : real_(WithWorkingDirectory(std::move(options), workingDirectory)) {}

// The hook runs after the operation is counted and logged but before the decision, so it can set
// failAt or failCall for this very operation. failCall is tested first and wins over failAt.
// Counting starts at 1, so the default failAt of 0 matches nothing.
bool TestHost::Fails(std::string call) {
  ++operations;
  calls.push_back(std::move(call));
  if (beforeOperation) beforeOperation(operations);
  // A prefix match reaches further than one method: "Open" also fails OpenExisting and
  // OpenToWatch, and "Flush" also fails FlushDirectory and FlushVolumeOf. A longer text such as
  // "Open MAIN.CFG" narrows it.
  if (!failCall.empty() && calls.back().starts_with(failCall)) {
    failure_ = failCallWith;
    return true;
  }
  failure_ = failWith;
  return operations == failAt;
}

// Gives an empty path when the name does not resolve; callers that go on to use the path have to
// allow for that.
std::filesystem::path TestHost::HostFileOf(std::string_view name) const {
  auto path = real_.Names().Resolve(name);
  return path ? std::filesystem::path(*path) : std::filesystem::path();
}

Expected<OpenedFile> TestHost::Open(std::string_view name, OpenKind kind, Access access,
                                    Sharing sharing) {
  if (Fails("Open " + std::string(name))) return failure_;
  auto opened = real_.Open(name, kind, access, sharing);
  if (opened) {
    ++openFiles_;
    // Reads, writes and flushes are given only the id, so the path must be kept now for the
    // journal. Assigning replaces the path of an earlier file if the host hands out the same id
    // again.
    paths_[opened->id] = HostFileOf(name);
    // Opening a file that was already there changes nothing on disk, so only a creation is
    // recorded.
    if (journal && opened->created) journal->Created(operations, paths_[opened->id]);
  }
  return opened;
}

Expected<OpenedFile> TestHost::OpenExisting(std::string_view name) {
  if (Fails("OpenExisting " + std::string(name))) return failure_;
  auto opened = real_.OpenExisting(name);
  if (opened) {
    ++openFiles_;
    paths_[opened->id] = HostFileOf(name);
  }
  return opened;
}

Expected<FileAlias> TestHost::NameHostFile(std::string_view root, std::string_view hostName,
                                           std::string_view alias) {
  // The log entry joins root and host name without a space, and leaves the alias out.
  if (Fails("NameHostFile " + std::string(root) + std::string(hostName))) return failure_;
  return real_.NameHostFile(root, hostName, alias);
}

Expected<OpenedFile> TestHost::OpenToWatch(std::string_view name) {
  if (Fails("OpenToWatch " + std::string(name))) return failure_;
  auto opened = real_.OpenToWatch(name);
  if (opened) {
    ++openFiles_;
    paths_[opened->id] = HostFileOf(name);
  }
  return opened;
}

Expected<FileStatus> TestHost::StatusNow(FileId file) {
  if (Fails("StatusNow")) return failure_;
  return real_.StatusNow(file);
}

Expected<std::vector<DirectoryEntry>> TestHost::ListDirectory(std::string_view name) {
  if (Fails("ListDirectory " + std::string(name))) return failure_;
  return real_.ListDirectory(name);
}

Expected<std::uint64_t> TestHost::Length(FileId file) {
  if (Fails("Length")) return failure_;
  return real_.Length(file);
}

Expected<std::size_t> TestHost::ReadAt(FileId file, std::uint64_t offset,
                                       std::span<std::uint8_t> into) {
  if (Fails("ReadAt")) return failure_;
  return real_.ReadAt(file, offset, into);
}

Expected<void> TestHost::WriteAt(FileId file, std::uint64_t offset,
                                 std::span<const std::uint8_t> bytes) {
  if (Fails("WriteAt")) {
    if (partialWriteOnFail) {
      // The half is rounded down: 5 bytes leave 2 on disk, and 1 byte leaves none. It is
      // journalled only if this shorter write itself succeeds.
      const auto half = bytes.first(bytes.size() / 2);
      if (real_.WriteAt(file, offset, half) && journal)
        journal->Wrote(operations, paths_[file], offset, Bytes(half.begin(), half.end()));
    }
    // A failed write marks the file too, even when no byte was written, so its close is still
    // logged as "Close written".
    written_.insert(file);
    return failure_;
  }
  written_.insert(file);
  auto written = real_.WriteAt(file, offset, bytes);
  if (written && journal)
    journal->Wrote(operations, paths_[file], offset, Bytes(bytes.begin(), bytes.end()));
  return written;
}

Expected<void> TestHost::Append(FileId file, std::span<const std::uint8_t> bytes) {
  if (Fails("Append")) {
    if (partialWriteOnFail) {
      const auto end = real_.Length(file);
      const auto half = bytes.first(bytes.size() / 2);
      if (real_.Append(file, half) && journal && end)
        journal->Wrote(operations, paths_[file], *end, Bytes(half.begin(), half.end()));
    }
    written_.insert(file);
    return failure_;
  }
  written_.insert(file);
  // The journal needs the offset where the bytes land, so the length is taken before appending: 10
  // bytes added to a file of 100 are recorded at 100, where a later reading would give 110. This
  // call goes straight to real_ and is not counted as an operation.
  const auto end = real_.Length(file);
  auto appended = real_.Append(file, bytes);
  if (appended && journal && end)
    journal->Wrote(operations, paths_[file], *end, Bytes(bytes.begin(), bytes.end()));
  return appended;
}

Expected<void> TestHost::Close(FileId file) {
  // Erasing both tells which log text to use and forgets the mark, so a later file with the same
  // id starts unwritten.
  const bool written = written_.erase(file) > 0;
  --openFiles_;
  // The file is closed whatever the close reports, as on every host.
  auto closed = real_.Close(file);
  // Here the count, the hook and the injected failure come after the real call, unlike in the
  // other operations. A close chosen to fail therefore leaves no descriptor open, and its injected
  // error replaces the real result.
  if (Fails(written ? "Close written" : "Close")) return failure_;
  return closed;
}

Expected<void> TestHost::Delete(std::string_view name) {
  if (Fails("Delete " + std::string(name))) return failure_;
  auto deleted = real_.Delete(name);
  if (deleted && journal) journal->Removed(operations, HostFileOf(name));
  return deleted;
}

// Counted and failed as a Delete: it is the same deletion.
Expected<void> TestHost::DeleteIfStill(std::string_view name, const FileStatus& file) {
  if (Fails("Delete " + std::string(name))) return failure_;
  auto deleted = real_.DeleteIfStill(name, file);
  if (deleted && journal) journal->Removed(operations, HostFileOf(name));
  return deleted;
}

Expected<void> TestHost::MakeDirectory(std::string_view name) {
  if (Fails("MakeDirectory " + std::string(name))) return failure_;
  return real_.MakeDirectory(name);
}

Expected<void> TestHost::Rename(std::string_view source, std::string_view destination) {
  if (Fails("Rename " + std::string(source) + " " + std::string(destination))) return failure_;
  // The source is resolved before the move and the destination after it, each while its file is
  // there.
  const std::filesystem::path from = HostFileOf(source);
  auto moved = real_.Rename(source, destination);
  // The file under its new name, and gone from its old one: two writes of
  // directories, neither flushed; its bytes are the ones it had.
  if (moved && journal) {
    const std::filesystem::path to = HostFileOf(destination);
    journal->Placed(operations, to, board::ReadBytes(to), /*dataFlushed=*/true,
                    /*nameFlushed=*/false);
    journal->Removed(operations, from);
  }
  return moved;
}

Expected<void> TestHost::Flush(FileId file) {
  // A flush does not clear the mark; only Close does. One write followed by two flushes and a
  // close is logged as "Flush written" twice, then "Close written".
  if (Fails(written_.count(file) ? "Flush written" : "Flush")) return failure_;
  auto flushed = real_.Flush(file);
  if (flushed && journal) journal->FlushedFile(operations, paths_[file]);
  return flushed;
}

Expected<void> TestHost::FlushDirectory(std::string_view name) {
  if (Fails("FlushDirectory " + std::string(name))) return failure_;
  auto flushed = real_.FlushDirectory(name);
  // The name is that of an entry, and what was flushed is the directory holding it, so the parent
  // is recorded.
  if (flushed && journal) journal->FlushedDirectory(operations, HostFileOf(name).parent_path());
  return flushed;
}

Expected<void> TestHost::FlushVolumeOf(std::string_view name) {
  if (Fails("FlushVolumeOf " + std::string(name))) return failure_;
  auto flushed = real_.FlushVolumeOf(name);
  if (flushed && journal) journal->FlushedEverything(operations, HostFileOf(name));
  return flushed;
}

Expected<void> TestHost::StartFlushingVolumeOf(std::string_view name) {
  if (Fails("StartFlushingVolumeOf " + std::string(name))) return failure_;
  return real_.StartFlushingVolumeOf(name);
}

Expected<void> TestHost::Truncate(FileId file, std::uint64_t length) {
  if (Fails("Truncate")) return failure_;
  auto cut = real_.Truncate(file, length);
  // Truncating does not mark the file as written: a close after nothing but a truncation is logged
  // as plain "Close".
  if (cut && journal) journal->Truncated(operations, paths_[file], length);
  return cut;
}

Expected<FileStatus> TestHost::Identify(std::string_view name) {
  if (Fails("Identify " + std::string(name))) return failure_;
  return real_.Identify(name);
}

Expected<void> TestHost::AdmitSource(std::string_view name) {
  if (Fails("AdmitSource " + std::string(name))) return failure_;
  return real_.AdmitSource(name);
}

Expected<void> TestHost::RemovePlaced(std::string_view name, const FileStatus& placed) {
  if (Fails("RemovePlaced " + std::string(name))) return failure_;
  auto removed = real_.RemovePlaced(name, placed);
  if (removed && journal) journal->Removed(operations, HostFileOf(name));
  return removed;
}

Expected<void> TestHost::RestoreAttributes(std::string_view name, const FileStatus& file,
                                           std::uint32_t attributes) {
  if (Fails("RestoreAttributes " + std::string(name))) return failure_;
  return real_.RestoreAttributes(name, file, attributes);
}

Expected<void> TestHost::RestoreEmpty(std::string_view name, const FileStatus& former) {
  if (Fails("RestoreEmpty " + std::string(name))) return failure_;
  auto restored = real_.RestoreEmpty(name, former);
  if (restored && journal) journal->Created(operations, HostFileOf(name));
  return restored;
}

// Requires a journal; both callers check for one first. Flushes are matched to the file and its
// directory by device and inode, since that is what the spy reports. For a copy whose file was
// flushed but whose directory was not, the journal gets dataFlushed true and nameFlushed false.
void TestHost::RecordPlaced(const std::filesystem::path& path, const FlushSpy& spy,
                            bool bytesWritten) {
  struct stat file {};
  struct stat directory {};
  stat(path.c_str(), &file);
  stat(path.parent_path().c_str(), &directory);
  bool data = !bytesWritten, name = false, volume = false;
  for (const SeenFlush& seen : spy.seen()) {
    // A volume flush covers the bytes and the name alike, so the device alone has to match.
    if (seen.kind == SeenFlush::kVolume && seen.device == static_cast<std::uint64_t>(file.st_dev))
      volume = true;
    if (seen.kind != SeenFlush::kData) continue;
    if (!seen.directory && seen.device == static_cast<std::uint64_t>(file.st_dev) &&
        seen.inode == static_cast<std::uint64_t>(file.st_ino))
      data = true;
    if (seen.directory && seen.device == static_cast<std::uint64_t>(directory.st_dev) &&
        seen.inode == static_cast<std::uint64_t>(directory.st_ino))
      name = true;
  }
  // A flush of the directory puts on disk what was done there before too
  // (the placeholder's creation), as a flush of the volume does.
  if (name) journal->FlushedDirectory(operations, path.parent_path());
  if (volume) journal->FlushedEverything(operations, path);
  // Recorded last, with its own flush state, because the flushes above were entered before the
  // journal knew of this file's bytes.
  journal->Placed(operations, path, board::ReadBytes(path), data || volume, name || volume);
}

Expected<bool> TestHost::MoveByLink(std::string_view source, std::string_view destination,
                                    const FileStatus& probed) {
  if (Fails("MoveByLink " + std::string(source))) return failure_;
  // The spy has to exist before the link is made, or the flushes made along with it would go
  // unseen.
  FlushSpy spy;
  auto linked = real_.MoveByLink(source, destination, probed);
  // Success can still carry false, meaning no link was made; then there is nothing to record.
  if (linked && *linked && journal) {
    const auto path = HostFileOf(destination);
    // A link writes no byte: the file's are where the source's were.
    RecordPlaced(path, spy, /*bytesWritten=*/false);
  }
  return linked;
}

Expected<CommandReport> TestHost::RunCommand(std::string_view command) {
  // An id of -1 stands for no held source, so both kinds of command share one path for logging,
  // failing and journalling.
  return RunCommandOnHeld(command, -1);
}

Expected<CommandReport> TestHost::RunCommandOnHeld(std::string_view command, FileId source) {
  if (Fails("RunCommand " + std::string(command))) return failure_;
  // Counted only once the command is past the injected failure. Id 0 is a valid held source.
  if (source >= 0) ++heldCopies;
  FlushSpy spy;
  auto ran = source >= 0 ? real_.RunCommandOnHeld(command, source) : real_.RunCommand(command);
  if (ran && journal) {
    // "COPY SOURCE DIRECTORY > nul.": what it placed, and what of it the
    // copy was seen to flush.
    std::istringstream words{std::string(command)};
    std::string copy, copied, directory;
    words >> copy >> copied >> directory;
    // Takes the part after the last backslash or colon: "C:\UP\GAME.ZIP" and "C:GAME.ZIP" both
    // give "GAME.ZIP". With neither present, find_last_of returns npos, and adding 1 wraps to 0,
    // which keeps the whole word.
    const std::string base = copied.substr(copied.find_last_of("\\:") + 1);
    const auto path = HostFileOf(directory + "\\" + base);
    // A report does not prove that a file was placed, so a missing file or one still empty is not
    // recorded. Testing existence first also keeps file_size from throwing on a path that is
    // absent or did not resolve.
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0)
      RecordPlaced(path, spy, /*bytesWritten=*/true);
  }
  return ran;
}

namespace {

// The host's lock, counted while it is held.
class CountedLock final : public BoardLock {
 public:
  // Keeps a reference to the host's own counter, so the host must outlive the lock.
  CountedLock(std::unique_ptr<BoardLock> lock, int& held) : lock_(std::move(lock)), held_(held) {
    ++held_;
  }
  ~CountedLock() override {
    // Released by hand, because members are destroyed only after this body: otherwise the count
    // would drop while the lock was still held.
    lock_.reset();
    --held_;
  }
  bool held() const override { return lock_->held(); }
  std::string whyNotHeld() const override { return lock_->whyNotHeld(); }
  std::string caution() const override { return lock_->caution(); }

 private:
  std::unique_ptr<BoardLock> lock_;
  int& held_;
};

}  // namespace

Expected<std::unique_ptr<BoardLock>> TestHost::LockBoard(std::string_view directory,
                                                         LockTurn turn) {
  if (Fails("LockBoard " + std::string(directory))) return failure_;
  // The lock makes the file it lies on where the board has none: its
  // creation is journalled, with the flushes the host was seen to make.
  const std::filesystem::path lockFile = HostFileOf(BoardLockName(directory));
  // Must be asked before locking, which may create the file. A name that does not resolve counts
  // as already there, so nothing is journalled for it.
  const bool lockFileThere = lockFile.empty() || std::filesystem::exists(lockFile);
  std::optional<FlushSpy> flushes;
  if (journal && !lockFileThere) flushes.emplace();
  auto lock = real_.LockBoard(directory, turn);
  if (!lock) return lock;
  struct stat parent {};
  if (flushes && stat(lockFile.parent_path().c_str(), &parent) == 0) {
    // The creation goes in before the flushes, so that a flush of the parent directory is taken to
    // cover it.
    journal->Created(operations, lockFile);
    for (const SeenFlush& flush : flushes->seen())
      if (flush.directory && flush.device == parent.st_dev && flush.inode == parent.st_ino)
        journal->FlushedDirectory(operations, lockFile.parent_path());
  }
  return std::unique_ptr<BoardLock>(std::make_unique<CountedLock>(std::move(*lock), locksHeld));
}

Expected<MountDescription> TestHost::DescribeMount(std::string_view name) {
  if (Fails("DescribeMount " + std::string(name))) return failure_;
  auto described = real_.DescribeMount(name);
  if (described && mount) return *mount;
  return described;
}

RunResult RunIn(TestHost& host, std::string_view commandTail) {
  // Only these two are cleared. The call log, the screen and the operation count carry over, so on
  // a host used for two runs failAt counts from the start of the first.
  host.console.clear();
  host.errors.clear();
  const Outcome outcome = RunUpload(host, commandTail);
  std::string output = host.console;
  // Cuts the banner from the copy only when the output begins with it; host.console keeps the full
  // text, and standard error is not part of the result.
  if (output.rfind(Banner(), 0) == 0) output.erase(0, Banner().size());
  return RunResult{outcome, output};
}

}  // namespace quillet::testing
