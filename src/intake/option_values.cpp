/*
 * Checks the values of shared options and turns them into what the runs use. Each reader writes
 * its output parameter only once the value is accepted, so after a complaint the caller's earlier
 * setting still stands.
 */
#include "intake/option_values.h"

#include "intake/scan_step.h"
#include "support/tool_arguments.h"

namespace quillet {

std::string ReadDupesValue(std::string_view value, std::string_view program,
                           DupesPolicy& dupes) {
  if (value == "warn") dupes = DupesPolicy::kWarn;
  else if (value == "skip") dupes = DupesPolicy::kSkip;
  else if (value == "allow") dupes = DupesPolicy::kAllow;
  else
    return "--dupes takes warn, skip or allow, not " + std::string(value) + "; see " +
           std::string(program) + " --help";
  return {};
}

std::string ReadScanValue(std::string_view value, std::vector<std::string>& words) {
  const auto read = ScanCommandWords(value);
  if (!read)
    return "--scan takes a command and its arguments, with every quote closed, not " +
           std::string(value);
  words = *read;
  return {};
}

std::string ReadScanTimeoutValue(std::string_view value, int& seconds) {
  long read = 0;
  // The lower bound is tested here, so 0 is refused; 86400 at most also keeps the cast to int
  // below from losing anything.
  if (!ReadSeconds(value, 24L * 60 * 60, read) || read < 1)
    return "--scan-timeout takes a number of seconds from 1 to 86400, not " + std::string(value);
  seconds = static_cast<int>(read);
  return {};
}

}  // namespace quillet
