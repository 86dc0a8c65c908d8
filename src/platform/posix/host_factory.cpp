#include "platform/host_factory.h"

#include "platform/posix/posix_host.h"

namespace quillet {

HostProcess StartHost(int argc, char** argv) {
  posix::CatchInterruptions();
  // The interpreter would pass one text; the nearest is the arguments
  // joined by single blanks.
  HostProcess process;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) process.commandTail += ' ';
    process.commandTail += argv[i];
  }
  posix::PosixHostOptions options = posix::PosixHostOptions::FromEnvironment();
  options.ownsSignals = true;
  process.host = std::make_unique<posix::PosixHost>(std::move(options));
  return process;
}

std::unique_ptr<Host> StartHostWithDrives(const std::vector<ExtraDrive>& drives) {
  posix::CatchInterruptions();
  posix::PosixHostOptions options = posix::PosixHostOptions::FromEnvironment();
  options.ownsSignals = true;
  for (const ExtraDrive& drive : drives) options.driveRoots[drive.letter - 'A'] = drive.hostDirectory;
  return std::make_unique<posix::PosixHost>(std::move(options));
}

}  // namespace quillet
