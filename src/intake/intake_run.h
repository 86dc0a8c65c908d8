// What the runs of quillet-import and quillet-tic share: how a file the
// board holds already is met, the exit codes, and the host they run on.
#pragma once

#include <functional>
#include <memory>

#include "platform/host.h"
#include "platform/host_options.h"

namespace quillet {

// A file whose name any database of the board catalogues already (or,
// with the content asked for too, whose bytes a file directory holds):
// said, skipped, or not looked for.
enum class DupesPolicy { kWarn, kSkip, kAllow };

// Exit codes: 0 every file added, 1 some skipped, 3 some failed, 2 the
// command line or the board is wrong (found before anything was written),
// 128 + n an interruption (signal n) stopped it between two batches.
inline constexpr int kImportDone = 0;
inline constexpr int kImportSkipped = 1;
inline constexpr int kImportUsage = 2;
inline constexpr int kImportFailed = 3;

// Makes the host a run is on from `options`, which hold the drives it
// names its paths by. Shared, so that a test may look at the host after
// the run.
using HostMaker = std::function<std::shared_ptr<Host>(HostOptions options)>;

// The host of the machine.
std::shared_ptr<Host> MachineHost(HostOptions options);

}  // namespace quillet
