// quillet-import: a whole directory into one database, in batches under
// the board lock, each file with the description its archive carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "intake/intake_run.h"
#include "intake/scan_step.h"
#include "intake/short_name.h"
#include "platform/host.h"
#include "platform/host_options.h"

namespace quillet {

struct ImportOptions {
  std::string board;                 // the board's main directory; empty: here
  std::string database;
  std::vector<std::string> paths;
  bool recursive = false;
  bool move = false;
  bool dryRun = false;
  bool shortNames = false;
  bool raw = false;  // the board's text printed as its code page 437 bytes
  std::string description;           // for files that carry none, as typed
  std::optional<std::string> uploader;
  bool adopt = false;  // catalogue uncatalogued files of the file directory in place
  // A file whose name any database of the board catalogues already (or,
  // with dupesContent, whose bytes a file directory holds): said, skipped,
  // or not looked for.
  using Dupes = DupesPolicy;
  Dupes dupes = Dupes::kWarn;
  bool dupesContent = false;
  // A file whose status changed less than this many seconds ago is still
  // being written and skipped (0: none is).
  long settleSeconds = 0;
  // Every archive is read to its end before it is placed; a damaged or
  // encrypted one is skipped.
  bool testArchives = false;
  // The log each file's outcome is appended to, a line each; empty: none.
  std::string logFile;
  // The scanner each file is run through before it is placed, as its
  // words (the copy's /dev/fd/N follows them); empty: none. It may run
  // scanSeconds on a file.
  std::vector<std::string> scan;
  int scanSeconds = kDefaultScanSeconds;
};

// What closes a batch: whichever comes first. A larger file is a batch of
// its own.
struct BatchLimits {
  std::size_t files = 1000;
  std::uint64_t bytes = std::uint64_t{64} << 20;
  double seconds = 1.0;
};

// The whole program: reads the command line (getopt_long), imports, writes
// a line per file and a summary on standard output and the diagnostics on
// standard error. Returns the exit code. `options` come from the
// environment; tests give their own, their own host and batch limits.
int RunImport(int argc, char** argv, HostOptions options, const BatchLimits& limits = {},
              const HostMaker& makeHost = MachineHost);

}  // namespace quillet
