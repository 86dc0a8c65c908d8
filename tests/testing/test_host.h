// Test doubles: a temporary board and a host that wraps the real one.
//
// TestHost forwards every operation to a PosixHost working in a temporary
// directory, logs it, captures the console, and can fail its k-th
// operation with a chosen error (or stop the process there), so a test can
// say "nothing was written after the failure".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/posix_host.h"
#include "testing/expected_text.h"
#include "testing/flush_spy.h"
#include "testing/power_cut.h"
#include "upload/run.h"

namespace quillet::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class TestHost final : public Host {
 public:
  explicit TestHost(const std::filesystem::path& workingDirectory,
                    posix::PosixHostOptions options = {});

  // Fault injection: operation number `failAt` (from 1) returns `failWith`
  // instead of running; a failing write first writes half its bytes.
  int failAt = 0;
  HostError failWith{};
  // Every operation whose call begins with this text fails too, with
  // failCallWith ("RemovePlaced" fails each take-back).
  std::string failCall;
  HostError failCallWith{};
  bool partialWriteOnFail = false;
  // Called with each operation's number before it runs.
  std::function<void(int)> beforeOperation;

  // When set, every write and flush that succeeds is recorded there.
  WriteJournal* journal = nullptr;

  LocalTime clock{2026, 12, 23, 10, 30, 15, 25};
  // When set, the clock reads this from its second reading on.
  std::optional<LocalTime> laterClock;
  int clockReadings = 0;
  bool interactive = false;
  bool errorsWatched = false;
  bool consoleFails = false;  // what ConsoleFailed says
  // When set, what DescribeMount says of every name (after it has failed
  // or been forwarded to the real host, which must find the name).
  std::optional<MountDescription> mount;

  std::string console;
  std::string errors;  // what went to standard error
  std::string screen;  // both, in the order they were written
  int locksHeld = 0;         // board locks taken and not yet released
  int writesUnderLock = 0;   // console writes made while one was held
  // "Open MAIN.CFG", "Delete X", ...; a close after a write is "Close
  // written", any other "Close".
  std::vector<std::string> calls;
  int operations = 0;
  int keysAwaited = 0;
  int safePoints = 0;

  Expected<OpenedFile> Open(std::string_view name, OpenKind kind, Access access,
                            Sharing sharing) override;
  Expected<OpenedFile> OpenExisting(std::string_view name) override;
  Expected<OpenedFile> OpenToWatch(std::string_view name) override;
  Expected<FileStatus> StatusNow(FileId file) override;
  Expected<std::vector<DirectoryEntry>> ListDirectory(std::string_view name) override;
  // The real listing in parallel, failing as ListDirectory does, under the
  // same call's name.
  Expected<std::vector<DirectoryEntry>> ListDirectoryInParallel(std::string_view name,
                                                                unsigned workers) override {
    if (Fails("ListDirectory " + std::string(name))) return failure_;
    return real_.ListDirectoryInParallel(name, workers);
  }
  Expected<std::vector<DirectoryEntry>> ListDirectoryKinds(std::string_view name) override {
    if (Fails("ListDirectory " + std::string(name))) return failure_;
    return real_.ListDirectoryKinds(name);
  }
  Expected<std::uint64_t> Length(FileId file) override;
  Expected<std::size_t> ReadAt(FileId file, std::uint64_t offset,
                               std::span<std::uint8_t> into) override;
  Expected<void> WriteAt(FileId file, std::uint64_t offset,
                         std::span<const std::uint8_t> bytes) override;
  Expected<void> Append(FileId file, std::span<const std::uint8_t> bytes) override;
  Expected<void> Close(FileId file) override;
  Expected<void> Delete(std::string_view name) override;
  Expected<void> DeleteIfStill(std::string_view name, const FileStatus& file) override;
  Expected<void> MakeDirectory(std::string_view name) override;
  Expected<void> Rename(std::string_view source, std::string_view destination) override;
  Expected<void> Flush(FileId file) override;
  Expected<void> FlushDirectory(std::string_view name) override;
  Expected<void> FlushVolumeOf(std::string_view name) override;
  bool FlushesWholeVolumes() override { return real_.FlushesWholeVolumes(); }
  // Forwarded, and recorded in no journal: it makes nothing durable that
  // a caller counts on.
  Expected<void> StartFlushingVolumeOf(std::string_view name) override;
  void FlushEachPlacement(bool each) override {
    flushEachPlacement_ = each;
    real_.FlushEachPlacement(each);
  }
  Expected<void> Truncate(FileId file, std::uint64_t length) override;
  Expected<FileStatus> Identify(std::string_view name) override;
  Expected<void> AdmitSource(std::string_view name) override;
  Expected<void> RemovePlaced(std::string_view name, const FileStatus& placed) override;
  Expected<void> RestoreAttributes(std::string_view name, const FileStatus& file,
                                   std::uint32_t attributes) override;
  Expected<void> RestoreEmpty(std::string_view name, const FileStatus& former) override;
  Expected<bool> MoveByLink(std::string_view source, std::string_view destination,
                            const FileStatus& probed) override;
  void EndIfInterrupted() override { ++safePoints; }
  // What InterruptionAsked says: a test sets it, beforeOperation too.
  int interruption = 0;
  int InterruptionAsked() override { return interruption; }
  Expected<CommandReport> RunCommand(std::string_view command) override;
  // Logged and failed as RunCommand; counted in heldCopies.
  Expected<CommandReport> RunCommandOnHeld(std::string_view command, FileId source) override;
  int heldCopies = 0;  // commands that read a source the caller held
  Expected<int> RunProgram(const std::vector<std::string>& argv) override {
    std::string call = "RunProgram";
    for (const std::string& argument : argv) call += " " + argument;
    if (Fails(call)) return failure_;
    return real_.RunProgram(argv);
  }
  Expected<OpenedFile> CopyUnnamed(std::string_view source, std::string_view directory) override {
    if (Fails("CopyUnnamed " + std::string(source))) return failure_;
    auto copy = real_.CopyUnnamed(source, directory);
    if (copy) ++openFiles_;
    return copy;
  }
  bool PassesFilesToPrograms() override { return real_.PassesFilesToPrograms(); }
  // Set: what RunProgramOnFile sees held (a board lock) when it is called.
  std::vector<int> locksHeldWhenRunOnFile;
  Expected<ProgramRun> RunProgramOnFile(const std::vector<std::string>& argv, FileId file,
                                        int timeoutSeconds) override {
    std::string call = "RunProgramOnFile";
    for (const std::string& argument : argv) call += " " + argument;
    locksHeldWhenRunOnFile.push_back(locksHeld);
    if (Fails(call)) return failure_;
    return real_.RunProgramOnFile(argv, file, timeoutSeconds);
  }
  Expected<std::unique_ptr<BoardLock>> LockBoard(std::string_view directory,
                                                 LockTurn turn) override;
  // What NowNanoseconds adds to the real clock: a test ages files by it.
  std::int64_t clockAheadNanoseconds = 0;
  std::int64_t NowNanoseconds() override { return real_.NowNanoseconds() + clockAheadNanoseconds; }
  LocalTime Now() override {
    return ++clockReadings > 1 && laterClock ? *laterClock : clock;
  }
  void WriteConsole(std::string_view bytes) override {
    console += bytes;
    screen += bytes;
    if (locksHeld > 0) ++writesUnderLock;
  }
  void WriteError(std::string_view bytes) override {
    errors += bytes;
    screen += bytes;
    if (locksHeld > 0) ++writesUnderLock;
  }
  bool ConsoleFailed() override { return consoleFails; }
  Expected<MappedPath> MapDrive(char letter, std::string_view hostPath) override {
    if (Fails("MapDrive " + std::string(hostPath))) return failure_;
    return real_.MapDrive(letter, hostPath);
  }
  Expected<FileAlias> NameHostFile(std::string_view root, std::string_view hostName,
                                   std::string_view alias) override;
  std::string HostPathOf(std::string_view name) override { return real_.HostPathOf(name); }
  std::string BoardText(std::string_view typed) override { return real_.BoardText(typed); }
  std::string BoardTextOfFile(std::string_view bytes) override { return real_.BoardTextOfFile(bytes); }
  std::string ShownText(std::string_view board) override { return real_.ShownText(board); }
  void ClearScreen() override {}
  bool ErrorsAreWatched() override { return errorsWatched; }
  bool ConsoleIsInteractive() override { return interactive; }
  void WaitForKey() override { ++keysAwaited; }
  Expected<MountDescription> DescribeMount(std::string_view name) override;
  bool SingleNode() override { return real_.SingleNode(); }

  int openFiles() const { return openFiles_; }

 private:
  // Counts an operation; true when it is the one to fail.
  bool Fails(std::string call);

  posix::PosixHost real_;
  HostError failure_;  // what the operation that fails returns
  int openFiles_ = 0;
  std::set<FileId> written_;
  bool flushEachPlacement_ = true;
  std::map<FileId, std::filesystem::path> paths_;
  std::filesystem::path HostFileOf(std::string_view name) const;
  // Tells the journal of the file a copy (`bytesWritten`) or a link put at
  // `path`, flushed as far as `spy` saw.
  void RecordPlaced(const std::filesystem::path& path, const FlushSpy& spy, bool bytesWritten);
};

struct RunResult {
  Outcome outcome;
  std::string output;  // without the banner
};

// Runs one upload in-process in `board`.
RunResult RunIn(TestHost& host, std::string_view commandTail);

}  // namespace quillet::testing
