// The run sequence: one upload from the command line to the last line.
#pragma once

#include <string_view>

#include "platform/host.h"

namespace quillet {

enum class Ending { kDone, kRefused, kFailed };

// How a run ended. The exit code is 0 only after "Done!", 1 after one of
// the run's own messages, and the error's number after a failure report.
struct Outcome {
  Ending ending;
  int exitCode;
};

// Runs one upload. Every way the run can end comes back here as an
// Outcome; nothing is thrown out of it.
Outcome RunUpload(Host& host, std::string_view commandTail);

}  // namespace quillet
