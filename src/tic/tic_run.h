// quillet-tic: the files of file echoes that arrive with a TIC, checked
// and catalogued in the database their echo maps to.
#pragma once

#include <chrono>
#include <functional>

#include "intake/intake_run.h"
#include "platform/host_options.h"

namespace quillet {

// The wall clock, as the TICs' ages are reckoned against it.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The whole program: reads the command line, takes every TIC of each
// INBOUND, writes a line per TIC and a summary on standard output, the
// diagnostics on standard error. Exit codes are the intake's, as the
// import's are.
int RunTic(int argc, char** argv, HostOptions options, const HostMaker& makeHost = MachineHost,
           const WallClock& now = [] { return std::chrono::system_clock::now(); });

}  // namespace quillet
