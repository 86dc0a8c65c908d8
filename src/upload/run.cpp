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
#include "upload/placing.h"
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

// The runs that write one board wait for each other on its data directory.
std::string BoardDirectory(const SystemPaths& paths) {
  const std::string data = paths.DataDirectory();
  return data.empty() ? "\\" : data;
}

void Upload(BoardFiles& files, std::string_view commandTail) {
  const UploadRequest request = ReadCommandLine(commandTail);
  const Configuration config = ReadConfiguration(files, request);
  const std::string baseName = BaseNameOf(request.sourcePath);

  const auto lock = Check(files.host().LockBoard(BoardDirectory(config.paths)));
  PlaceFile(files, request, config.database, baseName);
  CatalogueFile(files, request, config, baseName);
  CountUpload(files, config.paths);
}

Outcome Report(Host& host, int number, const CallSite& where) {
  host.WriteConsole(FailureReport(number, AddressOf(where)));
  if (host.ConsoleIsInteractive()) {
    host.WriteConsole(kKeyPrompt);
    host.WaitForKey();
    host.WriteConsole("\r\n");
  }
  return Outcome{Ending::kFailed, number};
}

}  // namespace

Outcome RunUpload(Host& host, std::string_view commandTail) {
  ShowBanner(host);
  BoardFiles files(host);
  try {
    Upload(files, commandTail);
    PrintLine(host, "Done!");
    return Outcome{Ending::kDone, 0};
  } catch (const RunRefusal& refusal) {
    for (const std::string& line : refusal.lines) PrintLine(host, line);
    return Outcome{Ending::kRefused, 1};
  } catch (const RunFailure& failure) {
    return Report(host, failure.number, failure.where);
  } catch (const std::bad_alloc&) {
    return Report(host, dos_error::kOutOfMemory, CallSite::current());
  }
}

}  // namespace quillet
