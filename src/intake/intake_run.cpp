/*
 * Makes the machine's host by passing the options to StartProgramHost.
 */
#include "intake/intake_run.h"

#include "platform/host_factory.h"

namespace quillet {

std::shared_ptr<Host> MachineHost(HostOptions options) { return StartProgramHost(std::move(options)); }

}  // namespace quillet
