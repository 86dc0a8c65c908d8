// quillet-tic's command line: its options, its --help and --version.
#pragma once

#include <string>
#include <vector>

#include "intake/intake_run.h"
#include "intake/scan_step.h"

namespace quillet::tic_run {

struct TicOptions {
  std::string board;
  std::string areas;
  std::string bad;
  bool dryRun = false;
  bool shortNames = false;
  long settleSeconds = 60;
  // As the import's: a file whose name the board catalogues already (or,
  // with dupesContent, whose bytes a file directory holds) is said, makes
  // its TIC bad, or is not looked for.
  DupesPolicy dupes = DupesPolicy::kWarn;
  bool dupesContent = false;
  bool testArchives = false;
  std::vector<std::string> scan;
  int scanSeconds = kDefaultScanSeconds;
  std::vector<std::string> inbound;
};

struct Said {
  std::vector<std::string> output;
  std::vector<std::string> errors;
};


enum class Parsed { kRun, kDone, kWrong };

// Reads the command line (getopt_long) into `options`; what it says, the
// help or what is wrong, goes into `said`.
Parsed ParseOptions(int argc, char** argv, TicOptions& options, Said& said);

}  // namespace quillet::tic_run
