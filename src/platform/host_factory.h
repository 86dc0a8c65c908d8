// The host of the machine the program runs on, for the program's main.
//
// The composition root names no operating system: it reads the options
// (host_options.h), asks for the host and the command tail here, and each
// host folder provides them.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"
#include "platform/host_options.h"

namespace quillet {

struct HostProcess {
  std::unique_ptr<Host> host;
  // The command tail as the interpreter would pass it.
  std::string commandTail;
};

// Prepares the process (interruptions, console) and returns its host, set
// up with `options`, with the command tail read from the arguments.
HostProcess StartHost(int argc, char** argv, HostOptions options);

// Prepares the process as StartHost does and returns a host set up with
// `options`, for a program that reads its own arguments.
std::unique_ptr<Host> StartProgramHost(HostOptions options);

}  // namespace quillet
