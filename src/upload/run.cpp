#include "upload/run.h"

#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/dos_error.h"
#include "platform/host_path.h"
#include "support/failure_report.h"
#include "support/record_file.h"
#include "support/run_end.h"
#include "upload/batch.h"
#include "upload/catalogue.h"
#include "upload/command_line.h"
#include "upload/configuration.h"
#include "upload/diagnostics.h"
#include "upload/placing.h"
#include "upload/progress.h"
#include "upload/statistics.h"
#include "upload/version.h"

namespace quillet {
namespace {

// What the run did, for the log.
struct UploadRecord {
  std::string database;
  std::string name;
  std::string outcome;
  // The board's own files, where the run got as far as to look at them:
  // the log must be none of them.
  std::vector<std::pair<std::string, FileStatus>> boardFiles;
};

void ShowBanner(Host& host) {
  host.ClearScreen();
  PrintLine(host, "");
  PrintLine(host, "Quillet v" + std::string(kVersion));
  PrintLine(host, "(c) 2026 Quillet makers");
  PrintLine(host, "-----------------------");
  PrintLine(host, "");
}

// One upload is a batch of one. The batch holds the lock, so that it is
// still held when a failure is taken back at the end of the run.
void Upload(BoardFiles& files, std::string_view commandTail, std::optional<UploadBatch>& batch,
            UploadRecord& record) {
  Host& host = files.host();
  const UploadRequest request =
      ReadCommandLine(commandTail, [&](std::string_view typed) { return host.BoardText(typed); });
  record.database = request.databaseName;
  // The log names the file as typed until the database is found: the base
  // name is taken only then, so that a name it refuses is refused after
  // every check that comes first.
  record.name = request.sourcePath;
  Configuration config = ReadBoardRecords(files);
  const FileStatus source = ProbeUploadSource(files, request.sourcePath);
  FindDatabase(files, request.databaseName, config);
  const UploadItem item{request.mode, request.sourcePath, BaseNameOf(request.sourcePath),
                        request.shortDescription, LongDescriptionOf(request.shortDescription)};
  record.name = item.baseName;

  BoardIdentities board = IdentifyBoard(files, config);
  record.boardFiles = board.files;
  RefuseBoardFileAsSource(files, item.source, source, board);
  batch.emplace(files, config, config.user.UserName());
  if (const BoardLock& lock = batch->Lock(); !lock.held())
    host.WriteError(diagnostics::NotLocked(lock.whyNotHeld()) + "\n");
  else if (const std::string caution = lock.caution(); !caution.empty())
    host.WriteError(diagnostics::LockCaution(caution) + "\n");
  batch->Place(item, source);
  record.outcome = "added #" + std::to_string(batch->Commit());
}

// What a failed run must still say once it has said why it failed.
struct TakenBack {
  bool catalogued = false;
  std::vector<std::string> lines;  // for standard error
};

// A run that stops before its entry is written takes back the file it
// placed, so that the same upload can be tried again; then it lets the
// other runs go on, before its last line (which may wait for a key). A
// copy it may not take back (it held no lock) is named.
TakenBack TakeBackIfPending(Host& host, std::optional<UploadBatch>& batch) {
  TakenBack taken;
  if (!batch) return taken;
  taken.catalogued = batch->catalogued();
  for (const std::string& left : batch->Abandon())
    taken.lines.push_back(diagnostics::LeftUnlocked(host.HostPathOf(left)) + "\n");
  return taken;
}

Outcome Report(Host& host, int number, const CallSite& where, std::string_view detail,
               const TakenBack& taken) {
  host.WriteConsole(FailureReport(number, AddressOf(where)));
  host.WriteError(diagnostics::Failure(number, detail, taken.catalogued) + "\n");
  for (const std::string& line : taken.lines) host.WriteError(line);
  if (host.ConsoleIsInteractive()) {
    host.WriteConsole(kKeyPrompt);
    host.WaitForKey();
    host.WriteConsole("\r\n");
  }
  return Outcome{Ending::kFailed, number};
}

}  // namespace

// "--help" or "--version" as the only argument; any other command line is
// read as the board's callers have always had it read.
bool AnswersAQuestion(Host& host, std::string_view commandTail) {
  if (commandTail == "--help") {
    for (const std::string& line : diagnostics::Help()) PrintLine(host, line);
    return true;
  }
  if (commandTail == "--version") {
    PrintLine(host, diagnostics::Version());
    return true;
  }
  return false;
}

namespace {

Outcome RunLoggedUpload(Host& host, std::string_view commandTail, UploadRecord& record) {
  ShowBanner(host);
  if (AnswersAQuestion(host, commandTail)) return Outcome{Ending::kAnswered, 0};
  BoardFiles files(host);
  std::optional<UploadBatch> batch;
  try {
    Upload(files, commandTail, batch, record);
    PrintLine(host, "Done!");
    return Outcome{Ending::kDone, 0};
  } catch (const RunRefusal& refusal) {
    const TakenBack taken = TakeBackIfPending(host, batch);
    record.outcome = "refused: " + (refusal.lines.empty() ? std::string() : refusal.lines.back());
    for (const std::string& line : refusal.lines) PrintLine(host, line);
    host.WriteError(refusal.diagnostic + "\n");
    for (const std::string& line : taken.lines) host.WriteError(line);
    return Outcome{Ending::kRefused, static_cast<int>(refusal.blame)};
  } catch (const RunFailure& failure) {
    const TakenBack taken = TakeBackIfPending(host, batch);
    record.outcome = "failed: error " + std::to_string(failure.number);
    return Report(host, failure.number, failure.where, failure.detail, taken);
  } catch (const std::bad_alloc&) {
    const TakenBack taken = TakeBackIfPending(host, batch);
    record.outcome = "failed: error " + std::to_string(dos_error::kOutOfMemory);
    return Report(host, dos_error::kOutOfMemory, CallSite::current(), {}, taken);
  }
}

// Appends the run's line to the log, once the run is over: the drive
// that names the log's directory is mapped only then, so that it never
// changes what the command line's names lead to.
void AppendToLog(Host& host, const HostOptions& options, const UploadRecord& record) {
  const std::string& path = options.logFile;
  const auto [directory, name] = SplitHostPath(path);
  char letter = 'Z';
  while (letter > 'A' && options.MapsDrive(letter)) --letter;
  const auto mapped = host.MapDrive(letter, directory);
  Expected<OpenedFile> opened = HostError{dos_error::kPathNotFound};
  if (mapped && mapped->directory)
    opened = host.Open(mapped->dosName + name, OpenKind::kAppend, Access::kWrite, Sharing::kShared);
  if (!opened) {
    host.WriteError("quillet: cannot open the log " + path + "\n");
    return;
  }
  // A log that names one of the board's files (whatever name leads to
  // it) would tear that file with its lines.
  if (const auto status = host.StatusNow(opened->id); status) {
    for (const auto& [boardName, boardFile] : record.boardFiles) {
      if (!boardFile.SameFileAs(*status)) continue;
      static_cast<void>(host.Close(opened->id));
      host.WriteError("quillet: the log " + path + " is the board's " + boardName +
                      ", which no log is written to: set QUILLET_LOG to a file of its own\n");
      return;
    }
  }
  const LocalTime t = host.Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string line = std::string(stamp) + "\t" + record.database + "\t" + record.name + "\t" +
                     record.outcome + "\n";
  for (std::size_t i = 0; i + 1 < line.size(); ++i)
    if (static_cast<unsigned char>(line[i]) < 0x20 && line[i] != '\t') line[i] = '?';
  const bool written =
      static_cast<bool>(host.Append(opened->id, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())));
  const bool closed = static_cast<bool>(host.Close(opened->id));
  if (!written || !closed) host.WriteError("quillet: cannot write the log " + path + "\n");
}

}  // namespace

Outcome RunUpload(Host& host, std::string_view commandTail, const HostOptions& options) {
  UploadRecord record;
  const Outcome outcome = RunLoggedUpload(host, commandTail, record);
  if (!options.logFile.empty() && outcome.ending != Ending::kAnswered) AppendToLog(host, options, record);
  return outcome;
}

Outcome RunUpload(Host& host, std::string_view commandTail) {
  UploadRecord record;
  return RunLoggedUpload(host, commandTail, record);
}

Outcome RefuseSettings(Host& host, std::string_view complaint) {
  ShowBanner(host);
  PrintLine(host, "Error - quillet.conf is invalid.");
  host.WriteError("quillet: " + std::string(complaint) + "\n");
  return Outcome{Ending::kRefused, static_cast<int>(Blame::kSetUp)};
}

}  // namespace quillet
