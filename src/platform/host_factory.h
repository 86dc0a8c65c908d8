// The host of the machine the program runs on, for the program's main.
//
// The composition root names no operating system: it asks for the host and
// the command tail here, and each host folder provides them.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// A drive the caller maps besides those of the environment.
struct ExtraDrive {
  char letter;
  std::string hostDirectory;
};

// Prepares the process as StartHost does and returns a host set up from the
// environment with `drives` mapped too, for a program that takes host
// paths and names them to the board through drives of its own.
std::unique_ptr<Host> StartHostWithDrives(const std::vector<ExtraDrive>& drives);

}  // namespace quillet
