// The values of the options quillet-import and quillet-tic share, read
// alike by both. Each returns what is wrong with the value, empty where it
// is taken.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "intake/intake_run.h"

namespace quillet {

// --dupes warn|skip|allow; `program` names the one whose --help the
// complaint points to.
std::string ReadDupesValue(std::string_view value, std::string_view program,
                           DupesPolicy& dupes);
// --scan 'COMMAND ARG...'.
std::string ReadScanValue(std::string_view value, std::vector<std::string>& words);
// --scan-timeout SECONDS, 1 to a day.
std::string ReadScanTimeoutValue(std::string_view value, int& seconds);

}  // namespace quillet
