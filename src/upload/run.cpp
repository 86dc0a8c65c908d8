#include "upload/run.h"

#include <new>

#include "platform/console.h"
#include "platform/dos_error.h"
#include "support/failure_report.h"
#include "support/record_file.h"
#include "support/run_end.h"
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

// The lock lives in `progress`, so that it is still held when a failure is
// taken back at the end of the run.
void Upload(BoardFiles& files, std::string_view commandTail, UploadProgress& progress) {
  Host& host = files.host();
  const UploadRequest request =
      ReadCommandLine(commandTail, [&](std::string_view typed) { return host.BoardText(typed); });
  const Configuration config = ReadConfiguration(files, request);
  const std::string baseName = BaseNameOf(request.sourcePath);

  RefuseBoardFileAsSource(files, request, config);
  // The runs that write one board wait for each other on its data directory.
  progress.lock = Check(files.host().LockBoard(config.paths.DataDirectory()));
  if (!progress.lock->held())
    files.host().WriteError(diagnostics::NotLocked(progress.lock->whyNotHeld()) + "\n");
  const std::int32_t fileSize = PlaceFile(files, request, config, baseName, progress);
  CatalogueFile(files, request, config, baseName, fileSize, progress);
  CountUpload(files, config.paths);
  // In move mode the source goes last, once the upload is whole.
  if (request.mode == UploadMode::kMove) DeleteSource(files, request);
}

// A run that stops before its entry is written takes back the file it
// placed, so that the same upload can be tried again; then it lets the
// other runs go on, before its last line (which may wait for a key).
void TakeBackIfPending(BoardFiles& files, UploadProgress& progress) {
  TakeBackPlacements(files, progress);
  progress.lock.reset();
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
  UploadProgress progress;
  try {
    Upload(files, commandTail, progress);
    PrintLine(host, "Done!");
    return Outcome{Ending::kDone, 0};
  } catch (const RunRefusal& refusal) {
    TakeBackIfPending(files, progress);
    for (const std::string& line : refusal.lines) PrintLine(host, line);
    host.WriteError(refusal.diagnostic + "\n");
    return Outcome{Ending::kRefused, static_cast<int>(refusal.blame)};
  } catch (const RunFailure& failure) {
    TakeBackIfPending(files, progress);
    return Report(host, failure.number, failure.where, failure.detail, progress.catalogued);
  } catch (const std::bad_alloc&) {
    TakeBackIfPending(files, progress);
    return Report(host, dos_error::kOutOfMemory, CallSite::current(), {}, progress.catalogued);
  }
}

}  // namespace quillet
