// quillet-hold: holds the board lock while a command runs, so that every
// upload and import waits until the sysop's maintenance is done.
#pragma once

#include <functional>
#include <memory>

#include "platform/host.h"
#include "platform/host_options.h"

namespace quillet {

// Exit codes of its own; any other is the command's.
inline constexpr int kHoldNotLocked = 1;  // the lock was not taken: the command did not run
inline constexpr int kHoldUsage = 2;      // the command line or the board is wrong
inline constexpr int kHoldCannotRun = 127;  // the command could not be started

using HoldHostMaker = std::function<std::shared_ptr<Host>(HostOptions options)>;

std::shared_ptr<Host> HoldMachineHost(HostOptions options);

// The whole program: quillet-hold [--board DIR] [--wait SECONDS] --
// COMMAND [ARG]... Takes the board lock (waiting as every run waits, up to
// --wait), runs COMMAND with its arguments through no shell while holding
// it, and returns COMMAND's exit status.
int RunHold(int argc, char** argv, HostOptions options, const HoldHostMaker& makeHost = HoldMachineHost);

}  // namespace quillet
