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
#include <span>
#include <string_view>

#include "platform/expected.h"

namespace quillet {

enum class Access { kRead, kWrite, kReadWrite };

// The DOS sharing mode an open states. It is recorded with the open; the
// host takes no lock for it.
enum class Sharing { kShared, kNotGiven };

enum class OpenKind { kRecords, kAppend };

using FileId = int;

struct OpenedFile {
  FileId id = -1;
  bool created = false;  // the open found no file and made an empty one
};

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

// Held while the run writes the board; released when destroyed.
class BoardLock {
 public:
  virtual ~BoardLock() = default;
};

class Host {
 public:
  virtual ~Host() = default;

  // Opens a regular file, creating it empty when it does not exist. An
  // append open is positioned after the last byte. Raises 64 (bad name),
  // 68 (device or missing drive), 75 (directory, read-only file, refusal),
  // 76 (missing directory), among others.
  virtual Expected<OpenedFile> Open(std::string_view name, OpenKind kind,
                                    Access access, Sharing sharing) = 0;
  // Returns the file's length in bytes.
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

  // Runs one command through the command interpreter and waits for it. What
  // the command did is not reported; 5 or 7 when it could not be started.
  // The caller keeps the command within what the interpreter accepts.
  virtual Expected<void> RunCommand(std::string_view command) = 0;

  // Serialises the runs that write one board: an exclusive lock on the
  // named directory, waited for up to the host's bound (then 70). Where the
  // file system cannot lock, the lock is empty and the run goes on.
  virtual Expected<std::unique_ptr<BoardLock>> LockBoard(
      std::string_view directory) = 0;

  virtual LocalTime Now() = 0;

  // The console. Writes are never checked: a closed pipe must not stop a
  // run halfway.
  virtual void WriteConsole(std::string_view bytes) = 0;
  virtual void ClearScreen() = 0;
  // True when standard input and standard output are both a terminal.
  virtual bool ConsoleIsInteractive() = 0;
  // Discards pending key presses, then waits for one key, unechoed.
  virtual void WaitForKey() = 0;
};

}  // namespace quillet
