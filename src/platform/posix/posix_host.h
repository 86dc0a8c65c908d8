// PosixHost: the Host of Linux and other POSIX systems.
//
// Meets the contract of host.h with POSIX calls: files are opened
// close-on-exec and without blocking on FIFOs or devices, and a mode
// without any write bit stands for the DOS read-only attribute.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/host_options.h"
#include "platform/open_files.h"
#include "platform/placement_options.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/name_resolver.h"
#include "platform/posix/unique_fd.h"

namespace quillet::posix {

struct HeldSourceFile;

// The POSIX host's options are every host's.
using PosixHostOptions = HostOptions;

class PosixHost final : public Host {
 public:
  explicit PosixHost(PosixHostOptions options);
  ~PosixHost() override;
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  Expected<OpenedFile> Open(std::string_view name, OpenKind kind, Access access,
                            Sharing sharing) override;
  Expected<OpenedFile> OpenExisting(std::string_view name) override;
  Expected<OpenedFile> OpenToWatch(std::string_view name) override;
  Expected<FileStatus> StatusNow(FileId file) override;
  Expected<std::vector<DirectoryEntry>> ListDirectory(std::string_view name) override;
  Expected<std::vector<DirectoryEntry>> ListDirectoryKinds(std::string_view name) override;
  Expected<std::vector<DirectoryEntry>> ListDirectoryInParallel(std::string_view name,
                                                                unsigned workers) override;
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
  Expected<void> StartFlushingVolumeOf(std::string_view name) override;
  void FlushEachPlacement(bool each) override { flushEachPlacement_ = each; }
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
  Expected<CommandReport> RunCommandOnHeld(std::string_view command, FileId source) override;
  Expected<std::unique_ptr<BoardLock>> LockBoard(std::string_view directory,
                                                 LockTurn turn) override;
  void EndIfInterrupted() override;
  int InterruptionAsked() override;
  LocalTime Now() override;
  Expected<int> RunProgram(const std::vector<std::string>& argv) override;
  Expected<OpenedFile> CopyUnnamed(std::string_view source, std::string_view directory) override;
  bool PassesFilesToPrograms() override { return true; }
  Expected<ProgramRun> RunProgramOnFile(const std::vector<std::string>& argv, FileId file,
                                        int timeoutSeconds) override;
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
  bool ErrorsAreWatched() override { return errorsToTerminal_; }
  bool ConsoleIsInteractive() override;
  void WaitForKey() override;
  Expected<MountDescription> DescribeMount(std::string_view name) override;
  bool SingleNode() override { return options_.singleNode == "1"; }

  const NameResolver& Names() const { return names_; }

 private:
  // Delete, and where `onlyThis` is given, only while the name holds it.
  Expected<void> DeleteRegular(std::string_view name, const FileStatus* onlyThis);
  Expected<void> StartInterpreter(std::string_view command, bool delayedExpansionOff);
  // A descriptor of its own on the volume that holds `name`, fit to flush;
  // `path` is the host path of `name`.
  Expected<UniqueFd> VolumeOf(std::string_view name, std::string& path);
  // The flush StartFlushingVolumeOf began, on a thread of its own until
  // FlushVolumeOf, or the host's end, waits for it; the errno it met, read
  // once it is over.
  std::thread volumeFlush_;
  int volumeFlushError_ = 0;
  // Waits for a flush begun before; returns its errno, 0 where none failed.
  int AwaitVolumeFlush();
  // ListDirectory, or with `lengths` false ListDirectoryKinds.
  Expected<std::vector<DirectoryEntry>> ListEntries(std::string_view name, bool lengths);
  // OpenExisting of a name spelled as its file is, by one open with no look
  // first; nothing where that open does not find a regular file.
  std::optional<OpenedFile> OpenAsSpelled(std::string_view name);
  // The built-in interpreter, or the one COMSPEC names; `held` as for
  // CopyFileAtomically.
  Expected<CommandReport> RunBuiltinOrInterpreter(std::string_view command,
                                                  const HeldSourceFile* held);
  // The failure, with the sysop's words for it: the DOS name, the host
  // path and the operating system's reason.
  HostError Explain(Operation op, int error, std::string_view name, const std::string& path) const;
  // As Explain, for a name the walk resolved.
  HostError ExplainResolved(Operation op, int error, std::string_view name,
                            const ResolvedName& resolved) const;
  HostError ExplainFile(Operation op, int error, FileId file) const;
  Expected<void> ExplainFile(Expected<void> result, FileId file) const;

  // The open files' descriptors, by their ids.
  OpenFiles<int, std::string> files_{-1};
  // Takes `fd` (of a file on `device`) into the table; returns its id.
  FileId Adopt(UniqueFd fd, dev_t device, std::string_view name, const std::string& path);
  // Whether each volume the run opened a file on is a network one, asked
  // once a volume; the open files that lie on one.
  std::map<dev_t, bool> networkVolumes_;
  std::set<FileId> onNetwork_;
  // A file read and closed lately stays open: the next open of the same
  // name, where the walk finds it still the same unchanged file, takes
  // this descriptor instead of opening it again (an import's probe, its
  // description search and its copy read one source). Only on a local
  // volume, where an open asks no server anything.
  struct KeptFile {
    DirectoryRef parent;
    std::string name;
    UniqueFd fd;
    struct stat status {};
  };
  std::optional<KeptFile> kept_;
  // Where each open file that was opened for reading was found.
  std::map<FileId, KeptFile> readers_;
  // What the last read from the start of such a file found, where it was
  // short enough to keep: all of the file where as long as it is, which a
  // built-in copy of it then writes with nothing read again (an import's
  // description search reads a small source whole before its copy).
  static constexpr std::size_t kStartKept = 64 << 10;
  struct ReadFromStart {
    FileId file = -1;
    std::vector<std::uint8_t> bytes;
  };
  ReadFromStart readFromStart_;
  // The kept descriptor of `name`, where it is that file unchanged; else
  // empty.
  UniqueFd TakeKept(const ResolvedName& name);
  // A descriptor the host holds of `name`, kept or still open for reading,
  // where it is that file unchanged; else -1. The host keeps owning it.
  int HeldSource(const ResolvedName& name) const;
  // Whether `file` is what the walk just found as `name`, unchanged.
  static bool HeldAs(const KeptFile& file, const ResolvedName& name);
  void NoteReader(FileId id, const ResolvedName& name, const struct stat& status);
  // From the lock on, interruptions are ignored.
  void StopInterruptions();

  PosixHostOptions options_;
  NameResolver names_;
  bool interactive_;
  bool errorsToTerminal_;
  bool locked_ = false;  // this run holds the board lock
  bool inBatch_ = false;  // a batch lock is held (HostOptions::stopsBetweenBatches)
  bool batchHeld_ = false;  // one was held before: a batch may be written
  bool flushEachPlacement_ = true;
  bool consoleFailed_ = false;
  SweptDirectories swept_;  // directories cleared of leftovers
  // The spelling on disk of each file RemovePlaced took away, by its
  // directory and its name in upper case: an empty file put back by
  // RestoreEmpty keeps the name it had.
  std::map<std::string, std::string> removedSpellings_;
};

// Until the lock: SIGINT, SIGHUP and SIGTERM are recorded, to end the run
// at its next safe point; a closed pipe never stops it.
void CatchInterruptions();

}  // namespace quillet::posix
