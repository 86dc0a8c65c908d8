// What the board fuzzer counts as a finding in how a run ended: its exit
// code, its ending and its last line must tell the same story.
#pragma once

#include <string_view>

#include "upload/run.h"

namespace quillet::fuzz {

// True when the ending, the exit code and the output agree: "Done!" and
// exit 0 after an upload; exit 0 without "Done!" after the answer to
// --help or --version; neither after a refusal or a failure.
inline bool EndingAgrees(const Outcome& outcome, std::string_view output) {
  const bool done = outcome.ending == Ending::kDone;
  const bool answered = outcome.ending == Ending::kAnswered;
  if ((done || answered) != (outcome.exitCode == 0)) return false;
  return done == output.ends_with("Done!\r\n");
}

}  // namespace quillet::fuzz
