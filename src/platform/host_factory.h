// The host of the machine the program runs on, for the program's main.
//
// The composition root names no operating system: it asks for the host and
// the command tail here, and each host folder provides them.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace quillet {

struct HostProcess {
  std::unique_ptr<Host> host;
  // The command tail as the interpreter would pass it.
  std::string commandTail;
};

// Prepares the process (signals, console) and returns its host, set up
// from the environment, with the command tail read from the arguments.
HostProcess StartHost(int argc, char** argv);

}  // namespace quillet
