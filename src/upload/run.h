// The run sequence: one upload from the command line to the last line.
#pragma once

#include <string_view>

#include "platform/host.h"
#include "platform/host_options.h"

namespace quillet {

enum class Ending { kDone, kAnswered, kRefused, kFailed };

// How a run ended. The exit code is 0 after "Done!" and after the answer
// to --help or --version; after one of the run's own messages 1 when it
// refused this file and 2 when the command line or the board's set-up is
// wrong; the error's number after a failure report.
struct Outcome {
  Ending ending;
  int exitCode;
};

// Runs one upload. Every way the run can end comes back here as an
// Outcome; nothing is thrown out of it.
Outcome RunUpload(Host& host, std::string_view commandTail);
// The same, and where `options` name a log (QUILLET_LOG), a line for the
// run is appended to it afterwards: time, database, name, outcome.
// Standard output is the same byte for byte.
Outcome RunUpload(Host& host, std::string_view commandTail, const HostOptions& options);

// Refuses the run in the board's style when the board's settings file is
// refused: the banner and "Error - quillet.conf is invalid.", `complaint`
// on standard error, exit code 2.
Outcome RefuseSettings(Host& host, std::string_view complaint);

}  // namespace quillet
