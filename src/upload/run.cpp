#include "upload/run.h"

#include <new>
#include <optional>

#include "platform/console.h"
#include "platform/dos_error.h"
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
void Upload(BoardFiles& files, std::string_view commandTail, std::optional<UploadBatch>& batch) {
  Host& host = files.host();
  const UploadRequest request =
      ReadCommandLine(commandTail, [&](std::string_view typed) { return host.BoardText(typed); });
  Configuration config = ReadBoardRecords(files);
  const FileStatus source = ProbeUploadSource(files, request.sourcePath);
  FindDatabase(files, request.databaseName, config);
  const UploadItem item{request.mode, request.sourcePath, BaseNameOf(request.sourcePath),
                        request.shortDescription, LongDescriptionOf(request.shortDescription)};

  RefuseBoardFileAsSource(files, item.source, source, IdentifyBoard(files, config));
  batch.emplace(files, config, config.user.UserName());
  if (const BoardLock& lock = batch->Lock(); !lock.held())
    host.WriteError(diagnostics::NotLocked(lock.whyNotHeld()) + "\n");
  batch->Place(item, source);
  batch->Commit();
}

// A run that stops before its entry is written takes back the file it
// placed, so that the same upload can be tried again; then it lets the
// other runs go on, before its last line (which may wait for a key).
bool TakeBackIfPending(std::optional<UploadBatch>& batch) {
  const bool catalogued = batch && batch->catalogued();
  if (batch) batch->Abandon();
  return catalogued;
}

Outcome Report(Host& host, int number, const CallSite& where, std::string_view detail,
               bool catalogued) {
  host.WriteConsole(FailureReport(number, AddressOf(where)));
  host.WriteError(diagnostics::Failure(number, detail, catalogued) + "\n");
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

Outcome RunUpload(Host& host, std::string_view commandTail) {
  ShowBanner(host);
  if (AnswersAQuestion(host, commandTail)) return Outcome{Ending::kAnswered, 0};
  BoardFiles files(host);
  std::optional<UploadBatch> batch;
  try {
    Upload(files, commandTail, batch);
    PrintLine(host, "Done!");
    return Outcome{Ending::kDone, 0};
  } catch (const RunRefusal& refusal) {
    TakeBackIfPending(batch);
    for (const std::string& line : refusal.lines) PrintLine(host, line);
    host.WriteError(refusal.diagnostic + "\n");
    return Outcome{Ending::kRefused, static_cast<int>(refusal.blame)};
  } catch (const RunFailure& failure) {
    const bool catalogued = TakeBackIfPending(batch);
    return Report(host, failure.number, failure.where, failure.detail, catalogued);
  } catch (const std::bad_alloc&) {
    const bool catalogued = TakeBackIfPending(batch);
    return Report(host, dos_error::kOutOfMemory, CallSite::current(), {}, catalogued);
  }
}

Outcome RefuseSettings(Host& host, std::string_view complaint) {
  ShowBanner(host);
  PrintLine(host, "Error - quillet.conf is invalid.");
  host.WriteError("quillet: " + std::string(complaint) + "\n");
  return Outcome{Ending::kRefused, static_cast<int>(Blame::kSetUp)};
}

}  // namespace quillet
