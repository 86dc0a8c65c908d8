// quillet-import --adopt.
#pragma once

#include "import/import_run.h"
#include "platform/host.h"
#include "platform/host_options.h"

namespace quillet::importing {

// quillet-import --adopt: the files of the database's file directory that
// no entry names, catalogued where they lie (AdoptFiles), a batch under
// each hold of the lock. Nothing is copied, moved, renamed or created; a
// batch whose write fails leaves its files as they are, uncatalogued.
// Returns the exit code.
int AdoptInPlace(Host& host, const HostOptions& hostOptions, const ImportOptions& options,
                 const BatchLimits& limits);

}  // namespace quillet::importing
