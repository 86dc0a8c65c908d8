// The import proper: the candidates placed and catalogued in batches
// under the board lock, or, for a dry run, said as they would be.
#pragma once

#include <vector>

#include "import/candidates.h"
#include "import/import_run.h"
#include "intake/drives.h"
#include "platform/host.h"

namespace quillet::importing {

// Imports `candidates`, whose directories `drives` name to the board;
// `externalInterpreter`: COMSPEC names the interpreter that copies.
// Writes a line per file and the summary; returns the exit code.
int ImportCandidates(Host& host, Drives& drives, const ImportOptions& options, const BatchLimits& limits,
                     bool externalInterpreter, std::vector<Candidate> candidates);

}  // namespace quillet::importing
