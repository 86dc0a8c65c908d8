// What the Windows host's tests share: temporary directories named both
// ways (wide paths for the test, DOS names for the host), whole-file reads
// and writes, and a second process that holds a file with share mode 0.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/windows/unique_handle.h"

namespace quillet::windows::testing {

// A new directory under the temporary directory, removed with all it holds.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The DOS name of `relative` in this directory ("" for the directory).
  std::string Dos(std::string_view relative = {}) const;

 private:
  std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);

// Another process (this test program, started again) holding `path` open
// for reading and writing with share mode 0, as a DOS program's
// compatibility-mode open meets others; it lets go when destroyed.
class UnsharedHolder {
 public:
  explicit UnsharedHolder(const std::filesystem::path& path);
  ~UnsharedHolder();
  UnsharedHolder(const UnsharedHolder&) = delete;
  UnsharedHolder& operator=(const UnsharedHolder&) = delete;

  bool holding() const { return holding_; }

 private:
  UniqueHandle process_;
  UniqueHandle release_;  // our end of the holder's standard input
  bool holding_ = false;
};

// The holder's side: when the arguments ask for it, holds the file and
// returns the process's exit code; otherwise returns -1.
int RunHolderIfAsked(int argc, char** argv);

// Where a run that owns its console control events gets a Ctrl-C.
enum class InterruptedAt {
  kBeforeALockPoint,  // between two probes, then at the next safe point
  kWaitingForTheLock,  // another run holds the lock
  kHoldingTheLock,
};

// Runs this test program again as such a run on the board `directory`,
// and returns its exit code (-1 when it could not be started).
int RunInterrupted(InterruptedAt at, const std::filesystem::path& directory);

// The run's side: when the arguments ask for it, does what RunInterrupted
// asked and returns the exit code, unless the process ended first;
// otherwise returns -1.
int RunInterruptedIfAsked(int argc, char** argv);

}  // namespace quillet::windows::testing
