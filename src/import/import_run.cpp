#include "import/import_run.h"

#include <vector>

#include "import/adopter.h"
#include "import/candidates.h"
#include "import/import_options.h"
#include "import/import_output.h"
#include "import/importer.h"
#include "intake/drives.h"
#include "platform/dos_error.h"
#include "platform/settings_file.h"
#include "upload/diagnostics.h"

namespace quillet {

int RunImport(int argc, char** argv, HostOptions options, const BatchLimits& limits,
              const HostMaker& makeHost) {
  using namespace importing;
  ImportOptions import;
  Said said;
  const Parsed parsed = ParseOptions(argc, argv, import, said);
  if (!import.board.empty()) options.workingDirectory = import.board;
  options.stopsBetweenBatches = true;
  std::shared_ptr<Host> host = makeHost(options);
  for (const std::string& line : said.output) Print(*host, line);
  for (const std::string& line : said.errors) Complain(*host, line);
  switch (parsed) {
    case Parsed::kDone: return Checked(*host, kImportDone);
    case Parsed::kWrong: return kImportUsage;
    case Parsed::kRun: break;
  }
  if (const std::string refused = EnterBoard(host, options, makeHost, import.board); !refused.empty()) {
    Complain(*host, refused);
    return kImportUsage;
  }
  if (import.adopt) return Checked(*host, AdoptInPlace(*host, options, import, limits));
  // Each directory is named to the board through a drive of its own.
  std::vector<Candidate> candidates;
  Drives drives(*host, options);
  if (!drives.any()) {
    Complain(*host, "no drive letter is left: the environment maps every one from D to Z");
    return kImportUsage;
  }
  for (const std::string& path : import.paths) {
    const auto mapped = drives.Map(path);
    if (!mapped && mapped.error().number == dos_error::kFileNotFound) {
      Complain(*host, path + ": no such file or directory");
      return kImportUsage;
    }
    if (!mapped) {
      // There, but not to be reached: a failure of this PATH, with its reason.
      Candidate unreachable;
      unreachable.hostPath = path;
      unreachable.failed = "cannot reach it: " + Reason(diagnostics::Failure(
                                                     mapped.error().number, mapped.error().detail, false));
      candidates.push_back(std::move(unreachable));
      continue;
    }
    try {
      // The lengths are wanted at once for a dry run's lines, the scans'
      // batches and the progress a person watches; else each file's own
      // look at its turn tells it.
      Collect(*host, drives, *mapped, import.recursive,
              import.dryRun || !import.scan.empty() || host->ErrorsAreWatched(), candidates);
    } catch (const RunFailure& failure) {
      candidates.push_back(Unlisted(mapped->hostPath, failure));
    }
  }
  return Checked(*host, ImportCandidates(*host, drives, import, limits, !options.comspec.empty(),
                                         std::move(candidates)));
}

}  // namespace quillet

