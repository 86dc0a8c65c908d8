// The host of the machine the program runs on, for the program's main.
//
// The composition root names no operating system: it reads the options
// (host_options.h), asks for the host and the command tail here, and each
// host folder provides them.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// The program's arguments in the board's character set, as every host
// takes names and texts: on Windows read again from the wide command line
// and turned into code page 437 (the C runtime's own arguments have passed
// through the ANSI code page, which spells other letters with the same
// bytes); elsewhere the bytes as given.
std::vector<std::string> ReadProgramArguments(int argc, char** argv);

// ReadProgramArguments in the form a program's main hands on.
class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv) : texts_(ReadProgramArguments(argc, argv)) {
    for (std::string& text : texts_) values_.push_back(text.data());
    values_.push_back(nullptr);
  }
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int count() const { return static_cast<int>(texts_.size()); }
  char** values() { return values_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> values_;
};

}  // namespace quillet
