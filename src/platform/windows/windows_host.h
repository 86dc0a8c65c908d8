// WindowsHost: the Host of Win32, native or under wine.
//
// Meets the contract of host.h with the wide-character API: names are DOS
// names in code page 437 (see wide_path.h); each open asks for the share
// mode its DOS open would have asked SHARE for, so a file that another
// process holds against us is 70 at once; only disk files are opened; and
// FILE_ATTRIBUTE_READONLY is the DOS read-only attribute it always was,
// for every user. No handle the host opens is inherited by a child. A
// file is known by its volume's serial number and its file index.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/dos_error.h"
#include "platform/host_options.h"
#include "platform/open_files.h"
#include "platform/placement_options.h"

namespace quillet::windows {

// The Windows host's options are every host's; its names (COMSPEC and the
// upload directories among them) are in code page 437, as DOS names are.
using WindowsHostOptions = HostOptions;

class WindowsHost final : public Host {
 public:
  explicit WindowsHost(WindowsHostOptions options);
  ~WindowsHost() override;
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  Expected<OpenedFile> Open(std::string_view name, OpenKind kind, Access access,
                            Sharing sharing) override;
  Expected<OpenedFile> OpenExisting(std::string_view name) override;
  Expected<OpenedFile> OpenToWatch(std::string_view name) override;
  Expected<FileStatus> StatusNow(FileId file) override;
  Expected<std::vector<DirectoryEntry>> ListDirectory(std::string_view name) override;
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
  // Windows flushes a volume only for its administrator: every placement
  // is flushed on its own, and a volume's flush has nothing left to do.
  Expected<void> FlushVolumeOf(std::string_view) override { return {}; }
  bool FlushesWholeVolumes() override { return false; }
  void FlushEachPlacement(bool) override {}
  Expected<void> Truncate(FileId file, std::uint64_t length) override;
  Expected<FileStatus> Identify(std::string_view name) override;
  Expected<void> AdmitSource(std::string_view name) override;
  Expected<void> RemovePlaced(std::string_view name, const FileStatus& placed) override;
  Expected<void> RestoreAttributes(std::string_view name, const FileStatus& file,
                                   std::uint32_t attributes) override;
  Expected<void> RestoreEmpty(std::string_view name, const FileStatus& former) override;
  Expected<bool> MoveByLink(std::string_view source, std::string_view destination,
                            const FileStatus& probed) override;
  Expected<CommandReport> RunCommand(std::string_view command) override;
  Expected<std::unique_ptr<BoardLock>> LockBoard(std::string_view directory,
                                                 LockTurn turn) override;
  void EndIfInterrupted() override;
  int InterruptionAsked() override;
  LocalTime Now() override;
  Expected<int> RunProgram(const std::vector<std::string>& argv) override;
  // No file is passed to a program here: a scanner would need a name for
  // the copy, which another run could sweep.
  Expected<OpenedFile> CopyUnnamed(std::string_view, std::string_view) override {
    return HostError{dos_error::kAdvancedFeatureUnavailable, 0, "not on Windows"};
  }
  bool PassesFilesToPrograms() override { return false; }
  Expected<ProgramRun> RunProgramOnFile(const std::vector<std::string>&, FileId, int) override {
    return HostError{dos_error::kAdvancedFeatureUnavailable, 0, "not on Windows"};
  }
  std::int64_t NowNanoseconds() override;
  void WriteConsole(std::string_view bytes) override;
  void WriteError(std::string_view bytes) override;
  bool ConsoleFailed() override { return consoleFailed_; }
  Expected<MappedPath> MapDrive(char letter, std::string_view hostPath) override;
  Expected<FileAlias> NameHostFile(std::string_view root, std::string_view hostName,
                                   std::string_view alias) override;
  std::string HostPathOf(std::string_view name) override;
  std::string BoardText(std::string_view typed) override;
  std::string BoardTextOfFile(std::string_view bytes) override;
  std::string ShownText(std::string_view board) override;
  void ClearScreen() override;
  bool ErrorsAreWatched() override { return ErrorsAtAConsole(); }
  // A person watches standard error: it is a console.
  static bool ErrorsAtAConsole();
  bool ConsoleIsInteractive() override;
  void WaitForKey() override;
  Expected<MountDescription> DescribeMount(std::string_view name) override;
  bool SingleNode() override { return options_.singleNode == "1"; }

 private:
  // The open file's handle (HANDLE, a void*); INVALID_HANDLE_VALUE for an
  // id that is not open.
  void* HandleOf(FileId file) const;
  // The failure of an operation on `name`, which led to `path`, with the
  // DOS name, the full path and the system's reason in its detail.
  HostError Explain(int number, unsigned long error, std::string_view name,
                    const std::wstring& path) const;
  HostError ExplainFile(int number, unsigned long error, FileId file) const;
  Expected<void> ExplainFile(Expected<void> result, FileId file) const;
  // Opens an existing regular file for reading with the share mode
  // `sharing` (FILE_SHARE_...).
  Expected<OpenedFile> OpenForReading(std::string_view name, unsigned long sharing);
  // From the lock on, interruptions are ignored.
  void StopInterruptions();
  // The path of DOS name `name`, from the host's current directory; raises
  // as WidePathOf does.
  Expected<std::wstring> PathOf(std::string_view name) const;

  WindowsHostOptions options_;
  // The full path names without a drive start from (the options' working
  // directory); empty: the process's own.
  std::wstring directory_;
  // The open files' handles, by their ids; a free slot's is null.
  OpenFiles<void*, std::wstring> files_{nullptr};
  bool interactive_;
  bool locked_ = false;  // this run holds the board lock
  bool consoleFailed_ = false;
  SweptDirectories swept_;  // directories cleared of leftovers
};

// Until the lock, Ctrl-C and Ctrl-Break are recorded, to end the run at
// its next safe point with exit code 130; from the lock on they are
// ignored. A handler routine, unlike ignoring the events outright, is not
// inherited: the interpreter gets the defaults. A closed console still
// ends the process.
void CatchInterruptions();

// The handler routine itself: true for an event it took (Ctrl-C,
// Ctrl-Break), false for one the default handling is to end the process.
bool HandleControlEvent(unsigned long event);

}  // namespace quillet::windows
