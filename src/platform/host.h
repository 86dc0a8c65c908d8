// Host: everything the upload asks of the machine it runs on.
//
// The run reaches the operating system only through this interface, the way
// the board's own programs reach DOS. Names are DOS names (an optional drive
// and colon, components separated by a backslash or a slash, any case); the
// host resolves them. Each operation is a whole task ("open, creating when
// missing"), never one wrapper per system call. Operations that can fail
// return an Expected holding a DOS error number; none of them throws, prints
// or retries a failure the caller could see. EINTR and partial transfers are
// the host's own business and never reach the caller.
//
// Every host meets the same contract, so that a run behaves alike on each:
// - Only regular files are opened: a directory is 75, a device, FIFO or
//   other special file 68, and no open ever blocks on one.
// - A file that no one may write (on POSIX, a mode without any write bit;
//   on Windows, the read-only attribute) is read-only for every user, the
//   superuser included: an open for writing and a delete are 75.
// - Every file the host opens is closed when the process starts another.
//
// Tests replace or wrap a Host to count operations, fail any one of them or
// stop the process at a chosen point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"

namespace quillet {

enum class Access { kRead, kWrite, kReadWrite };

// The DOS sharing mode an open states. It is recorded with the open; the
// host takes no lock for it.
enum class Sharing { kShared, kNotGiven };

enum class OpenKind { kRecords, kAppend };

using FileId = int;

// What the host knows of an open file: which file it is on its volume, and
// what a run that placed or changed it may have to put back.
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  // When the file last changed in any way, its name or attributes too (a
  // copy or a link made now is new by it), from 1970 in UTC.
  std::int64_t changedNanoseconds = 0;
  std::uint64_t links = 0;
  std::uint32_t attributes = 0;  // the host's own attributes (a POSIX mode, Windows file attributes)
  // Owned by the running user or the superuser and writable by no one
  // else, so that what it names may be run. A host without owners (Windows
  // here) trusts every file.
  bool trusted = false;
  // Owned by a user other than the running one (a host without owners
  // never says so).
  bool ownedByAnother = false;

  bool SameFileAs(const FileStatus& other) const {
    return device == other.device && inode == other.inode;
  }
};

// What a directory's entry is, as the listing found it: a link is not
// followed.
enum class EntryKind { kFile, kDirectory, kLink, kOther };

struct DirectoryEntry {
  std::string name;         // as the file system spells it
  EntryKind kind = EntryKind::kOther;
  std::uint64_t size = 0;   // a file's length; 0 for anything else
};

struct OpenedFile {
  FileId id = -1;
  bool created = false;  // the open found no file and made an empty one
  FileStatus status;     // the file as the open found it
};


// A host path named to the board through a drive of its own.
struct MappedPath {
  std::string dosName;   // "Z:\" for a directory, "Z:\NAME" for a file
  std::string hostPath;  // where it really leads, every link resolved
  bool directory = false;
  // The DOS name of the directory the drive maps, ending in a backslash:
  // "Z:\"; on a host whose own names are DOS names, that directory's name.
  std::string root;
  std::string hostDirectory;  // the host directory the drive maps
};

// A DOS name the host gave a file whose own name DOS cannot spell.
struct FileAlias {
  std::string dosName;  // "Z:\A_B_C_~1.ZIP"
  // Whether an interpreter that COMSPEC names reaches the file by it too
  // (the file system's own short name); else only this host does.
  bool known = false;
};

// What the interpreter said of a command that failed.
struct CommandReport {
  std::string reason;          // in the operating system's words; empty: none given
  bool sourceAtFault = false;  // the source could not be read, or changed
  // The copy the command made, and its name in its directory, are on disk
  // already (the built-in interpreter flushes each it makes): the caller
  // need not flush them again.
  bool placedOnDisk = false;
  // The built-in interpreter found the destination's name free, and another
  // program took it before the copy was done: the file there is not the
  // copy, and nothing of the copy is left.
  bool nameTaken = false;
  // The copy the built-in interpreter made, as it was once it took its
  // name: the caller need not look at the name for it. Empty where the
  // interpreter does not tell.
  std::optional<FileStatus> placed = std::nullopt;
};

// What a program run on a file did.
struct ProgramRun {
  int status = 0;         // its exit status; 128 + n where signal n ended it
  bool timedOut = false;  // it ran too long and was killed
  bool interrupted = false;  // an interruption of this process came, and it was killed
  std::string output;     // its standard output and error, as they came
};

// The most of a program's output that RunProgramOnFile keeps.
inline constexpr std::size_t kLongestProgramOutput = 64 * 1024;

// The local date and clock, to the hundredth of a second.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

// The file system that holds a name, as the machine describes it.
struct MountDescription {
  std::string mountPoint;  // where it is mounted (Windows: the volume's root)
  std::string type;        // "ext4", "nfs", "nfs4", "cifs", "fuse.sshfs"; Windows: "NTFS", ...
  std::string options;     // the mount's and the file system's options, comma-separated
  bool remote = false;     // its files live on another machine
};

// Held while the run writes the board; released when destroyed.
class BoardLock {
 public:
  virtual ~BoardLock() = default;
  // False where the file system could not lock and the run goes on alone:
  // such a run must not undo anything, since another may have built on it.
  virtual bool held() const { return false; }
  // Why a lock that is not held could not be taken.
  virtual std::string whyNotHeld() const { return {}; }
  // What the sysop should mend about the lock file, though the lock is
  // held (a lock file that any user may open); empty: nothing.
  virtual std::string caution() const { return {}; }
};

// Whether a run takes the board lock as soon as it is free, or lets the
// runs already waiting for it go first (a run that takes it batch after
// batch, so that a waiter is not shut out until the last).
enum class LockTurn { kWhenFree, kAfterWaiters };

class Host {
 public:
  virtual ~Host() = default;

  // Opens a regular file, creating it empty when it does not exist. An
  // append open is positioned after the last byte. Raises 64 (bad name),
  // 68 (device or missing drive), 75 (directory, read-only file, refusal),
  // 76 (missing directory), among others.
  virtual Expected<OpenedFile> Open(std::string_view name, OpenKind kind,
                                    Access access, Sharing sharing) = 0;
  // Opens an existing regular file for reading; never creates one. Raises
  // 53 when there is none, 76 for a missing directory, 75 for a directory,
  // 68 for a device, FIFO or other special file (without blocking on it).
  virtual Expected<OpenedFile> OpenExisting(std::string_view name) = 0;
  // Opens an existing regular file for reading, as OpenExisting does, to
  // watch it while a command reads it by its name: others may read, write,
  // rename and delete it meanwhile (on Windows the open shares all three),
  // and StatusNow tells what became of it. Raises as OpenExisting.
  virtual Expected<OpenedFile> OpenToWatch(std::string_view name) = 0;
  // Returns the open file as it is now, its length and modification time
  // too, whatever has become of its name.
  virtual Expected<FileStatus> StatusNow(FileId file) = 0;
  // Returns the entries of the directory `name` names, but "." and "..",
  // in no set order. Raises 76 when it is missing or no directory.
  virtual Expected<std::vector<DirectoryEntry>> ListDirectory(std::string_view name) = 0;
  // Returns what ListDirectory returns, the lengths of its files taken by
  // up to `workers` threads at once, each relative to the one open
  // directory. The same failures.
  virtual Expected<std::vector<DirectoryEntry>> ListDirectoryInParallel(std::string_view name,
                                                                        unsigned workers) {
    static_cast<void>(workers);
    return ListDirectory(name);
  }
  // Returns the entries ListDirectory returns, each of the kind it is,
  // but a file's length only where the host has it without looking at the
  // file (else 0): where the directory itself tells each entry's kind, no
  // entry is looked at one by one. The same failures.
  virtual Expected<std::vector<DirectoryEntry>> ListDirectoryKinds(std::string_view name) {
    return ListDirectory(name);
  }
  // Returns the file's length in bytes. On a network file system the
  // length and the bytes ReadAt reads are the server's, never a cache that
  // another machine's write (under the board lock) left stale.
  virtual Expected<std::uint64_t> Length(FileId file) = 0;
  // Reads up to into.size() bytes at offset; returns how many there were,
  // fewer only at the end of the file.
  virtual Expected<std::size_t> ReadAt(FileId file, std::uint64_t offset,
                                       std::span<std::uint8_t> into) = 0;
  // Writes all of bytes at offset; 61 when the disk does not take them all.
  virtual Expected<void> WriteAt(FileId file, std::uint64_t offset,
                                 std::span<const std::uint8_t> bytes) = 0;
  // Writes all of bytes after the file's last byte.
  virtual Expected<void> Append(FileId file,
                                std::span<const std::uint8_t> bytes) = 0;
  // Closes the file; the id is gone whatever the result. Reports a write
  // the file system could only refuse at the close (network file systems
  // do): 61 for a full disk or quota, 57 for an I/O error, else 75.
  virtual Expected<void> Close(FileId file) = 0;
  // Deletes one regular file: 53 when there is none, 75 when it is
  // read-only or the host refuses.
  virtual Expected<void> Delete(std::string_view name) = 0;
  // As Delete, but only while `name` holds the very file `file` is (a
  // moved source as it was found): 53, deleting nothing, when it holds
  // another.
  virtual Expected<void> DeleteIfStill(std::string_view name, const FileStatus& file) = 0;

  // Makes the directory `name` names; one that is already there is fine.
  // Raises 76 when the directory that would hold it is missing, 75 when a
  // file of that name is in the way or the host refuses.
  virtual Expected<void> MakeDirectory(std::string_view name) = 0;
  // Moves the regular file `source` to `destination` on the same volume,
  // the same file under its new name. Never replaces a file: 75 when the
  // destination is there, or on another volume; 53 when the source is
  // missing or no regular file.
  virtual Expected<void> Rename(std::string_view source, std::string_view destination) = 0;

  // Puts the file's data on disk (not its name: see FlushDirectory).
  virtual Expected<void> Flush(FileId file) = 0;
  // Puts the entries of the directory that holds `name` on disk, so that a
  // file created, renamed or deleted there stays so after a power cut.
  virtual Expected<void> FlushDirectory(std::string_view name) = 0;
  // Puts everything written to the volume that holds `name` on disk: one
  // flush for many placed files.
  virtual Expected<void> FlushVolumeOf(std::string_view name) = 0;
  // Whether FlushVolumeOf puts every write to the volume on disk, other
  // programs' writes included; false where it does nothing, and each file
  // is to be flushed on its own.
  virtual bool FlushesWholeVolumes() { return true; }
  // Begins putting what was written to that volume on disk without waiting
  // for it, so that the next FlushVolumeOf has less to wait for. Only a
  // head start: it makes nothing durable that the caller may count on, and
  // a host that cannot begin one does nothing.
  virtual Expected<void> StartFlushingVolumeOf(std::string_view /*name*/) { return {}; }
  // Whether the built-in interpreter's copies and the links flush each
  // placed file and its directory (the default), or leave that to one
  // FlushVolumeOf. A host that cannot flush a volume always flushes each.
  virtual void FlushEachPlacement(bool each) = 0;
  // Cuts the file to `length` bytes.
  virtual Expected<void> Truncate(FileId file, std::uint64_t length) = 0;

  // Returns the file or directory `name` names, without opening or
  // creating it: 53 when there is none.
  virtual Expected<FileStatus> Identify(std::string_view name) = 0;
  // Refuses, with 75 and the directories allowed in its detail, a source
  // outside the upload directories the host was set up with (any source
  // when none were). Looks at the name only: nothing is opened or created.
  virtual Expected<void> AdmitSource(std::string_view name) = 0;

  // Undoing a placement. Each acts only on the very file the run left,
  // whatever its attributes: 53 when `name` no longer holds it.
  // Deletes `name`.
  virtual Expected<void> RemovePlaced(std::string_view name, const FileStatus& placed) = 0;
  // Gives `name` back the attributes it had.
  virtual Expected<void> RestoreAttributes(std::string_view name, const FileStatus& file,
                                           std::uint32_t attributes) = 0;
  // Creates `name` empty again, with the attributes `former` had.
  virtual Expected<void> RestoreEmpty(std::string_view name, const FileStatus& former) = 0;

  // Moves `source` to `destination` (which holds the run's placeholder)
  // without copying a byte, where the host can: the same volume, a file
  // with no other link that is still what `probed` saw, the built-in
  // interpreter. The moved file gets the attributes of a new file. Returns
  // false, having changed nothing, where it cannot; the caller then copies.
  virtual Expected<bool> MoveByLink(std::string_view source, std::string_view destination,
                                    const FileStatus& probed) = 0;

  // Runs one command through the command interpreter and waits for it;
  // 5 or 7 when it could not be started. The caller keeps the command
  // within what the interpreter accepts, and looks at what the command did
  // itself: the report only explains a failure, where the interpreter
  // tells one (the built-in one does, another gives no reason).
  virtual Expected<CommandReport> RunCommand(std::string_view command) = 0;
  // As RunCommand, for a COPY whose source the caller holds open as
  // `source` (from OpenToWatch), unchanged since: the built-in interpreter
  // reads that very file through it, without looking at its name again;
  // an interpreter that COMSPEC names reads it by its name.
  virtual Expected<CommandReport> RunCommandOnHeld(std::string_view command, FileId source) {
    static_cast<void>(source);
    return RunCommand(command);
  }

  // Runs the program `argv[0]` (searched for in PATH where it names no
  // directory) with the arguments that follow, through no command
  // interpreter, from the directory the process started in, with the
  // process's standard handles, and waits for it. Returns its exit status,
  // 128 + n where signal n ended it; raises 2 (or another start error)
  // when it could not be started. The host's own files are not passed on.
  virtual Expected<int> RunProgram(const std::vector<std::string>& argv) = 0;

  // Copies the regular file `source` into a new file that no name leads
  // to, made on the volume of the directory `directory` names (an unnamed
  // file where the file system makes one, else one unlinked at once), so
  // that no other run sees or sweeps it; it is gone once closed. Returns it
  // open for reading, with the status of the source as it was opened.
  // Raises what opening the source or making the copy raises (61 when the
  // disk is full); 73 on a host that cannot pass a file to a program.
  virtual Expected<OpenedFile> CopyUnnamed(std::string_view source, std::string_view directory) = 0;
  // Whether RunProgramOnFile and CopyUnnamed work here (not on Windows).
  virtual bool PassesFilesToPrograms() = 0;
  // Runs the program `argv[0]` as RunProgram does, with the open file
  // `file` passed on and named by one more argument, "/dev/fd/N", its
  // standard input empty and its standard output and error gathered (the
  // first kLongestProgramOutput bytes). One that runs past
  // `timeoutSeconds` is killed, with what it started. Raises 2 (or
  // another start error) when it could not be started, 73 where the host
  // cannot pass a file.
  virtual Expected<ProgramRun> RunProgramOnFile(const std::vector<std::string>& argv, FileId file,
                                                int timeoutSeconds) = 0;

  // Serialises the runs that write one board: an exclusive lock on a byte
  // of the upload number file, DBSEQ.DAT in the named directory (created
  // empty when missing), far beyond its end (see BoardLockOffset), so
  // that no file anyone may delete or replace carries the exclusion;
  // waited for up to the host's bound (then 70; at once where a reader
  // holds the byte shared, which no run does). Where the file system cannot lock at all, the
  // lock is not held and says why, and the run goes on. With
  // kAfterWaiters, a run that others already wait for lets them take it
  // first (for a short while at most: see WaitForBoardLock). From
  // the lock on, interruptions (Ctrl-C, a closed terminal, a polite kill)
  // no longer end the run, so that a started upload always finishes or
  // fails cleanly.
  virtual Expected<std::unique_ptr<BoardLock>> LockBoard(std::string_view directory,
                                                         LockTurn turn) = 0;

  // Before the lock, a point where the run holds nothing it must undo: an
  // interruption that came meanwhile ends the process here, the way the
  // interruption itself would have.
  virtual void EndIfInterrupted() = 0;
  // The number of the interruption that came (SIGINT 2, SIGHUP 1, SIGTERM
  // 15; Ctrl-C or Ctrl-Break on Windows count as 2), 0 when none did. Ends
  // nothing: a program set up to stop between its batches
  // (HostOptions::stopsBetweenBatches) asks after each one.
  virtual int InterruptionAsked() = 0;

  virtual LocalTime Now() = 0;
  // The clock in the unit of FileStatus::changedNanoseconds: UTC, from 1970.
  virtual std::int64_t NowNanoseconds() = 0;

  // The console. Writes are never checked: a closed pipe must not stop a
  // run halfway. WriteConsole is the board's own output, byte for byte;
  // WriteError goes to people (standard error), never to the board.
  virtual void WriteConsole(std::string_view bytes) = 0;
  virtual void WriteError(std::string_view bytes) = 0;
  // Whether a write to the console (standard output) has failed: a full
  // disk or a closed pipe, which a program whose output is its result
  // reports at its end.
  virtual bool ConsoleFailed() = 0;

  // Names the host path `hostPath` (relative: from the directory the
  // process was started in, not the board's working directory)
  // to the board: drive `letter` is mapped to the directory it leads to,
  // or to the one that holds the file it leads to, where the host maps
  // drives at all (a host whose own names are DOS names returns those).
  // Raises 53 when it leads nowhere, 68 when to neither a regular file nor
  // a directory.
  virtual Expected<MappedPath> MapDrive(char letter, std::string_view hostPath) = 0;
  // Gives the file `hostName` (as ListDirectory spells it, which DOS may
  // not: "a+b=c,d;e.zip", "my file.zip") of the directory whose DOS name is
  // `root` (a MappedPath::root) a DOS name for the rest of the run: the
  // file system's own short name where it keeps one, else `alias` (an 8.3
  // name) in that directory, which leads to the file through the same walk
  // as any name. Raises 75 when `alias` is taken there (by an entry in any
  // case, or by another file's alias), 64 for a name that cannot be given.
  virtual Expected<FileAlias> NameHostFile(std::string_view root, std::string_view hostName,
                                           std::string_view alias) = 0;
  // The host path a DOS name leads to, for a sysop to look at; empty where
  // it leads nowhere.
  virtual std::string HostPathOf(std::string_view name) = 0;
  // A description as the board stores it, in code page 437: typed in a
  // UTF-8 terminal it is converted (a character code page 437 lacks becomes
  // "?"); anything else is taken byte for byte.
  virtual std::string BoardText(std::string_view typed) = 0;
  // A description read from a file (an archive's FILE_ID.DIZ, a list), in
  // code page 437: well-formed UTF-8 that holds a character past ASCII is
  // converted as BoardText converts, whatever the locale; anything else
  // is taken byte for byte.
  virtual std::string BoardTextOfFile(std::string_view bytes) = 0;
  // The board's code page 437 text as a person reads it: in UTF-8 where
  // the locale's character set is (a console in code page 437 takes the
  // bytes as they are). ASCII, control characters included, is kept.
  virtual std::string ShownText(std::string_view board) = 0;
  virtual void ClearScreen() = 0;
  // True when standard error is a terminal or console, which a person
  // watches: progress is shown there.
  virtual bool ErrorsAreWatched() = 0;
  // True when standard input and standard output are both a terminal.
  virtual bool ConsoleIsInteractive() = 0;
  // Discards pending key presses, then waits for one key, unechoed.
  virtual void WaitForKey() = 0;

  // Describes the file system that holds the file or directory `name`
  // names, as the machine tells it; nothing is opened or created. Raises
  // 53 or 76 when there is none.
  virtual Expected<MountDescription> DescribeMount(std::string_view name) = 0;
  // Whether the host was told the board has a single node
  // (QUILLET_SINGLE_NODE=1): no other machine writes its files.
  virtual bool SingleNode() = 0;
};

}  // namespace quillet
