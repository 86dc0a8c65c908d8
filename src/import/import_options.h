// quillet-import's command line: its options read into ImportOptions, its
// --help and --version.
#pragma once

#include "import/import_output.h"
#include "import/import_run.h"

namespace quillet::importing {

enum class Parsed { kRun, kDone, kWrong };

// Reads the command line (getopt_long) into `options`; what it says, the
// help or what is wrong, goes into `said`.
Parsed ParseOptions(int argc, char** argv, ImportOptions& options, Said& said);

}  // namespace quillet::importing
