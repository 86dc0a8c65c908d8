// Any command tail either becomes a well-formed request or is refused with
// one of the run's own messages.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/run_end.h"
#include "upload/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet;
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  try {
    const UploadRequest request = ReadCommandLine(tail);
    const bool wellFormed =
        (request.Mode == "C" || request.Mode == "M") && !request.SourcePath.empty() &&
        request.SourcePath.find_first_of(" *?") == std::string::npos &&
        !request.DatabaseName.empty() && request.DatabaseName.find(' ') == std::string::npos &&
        request.ShortDescription.size() <= kLongestShortDescription;
    bool upperCase = true;
    for (const std::string* text : {&request.SourcePath, &request.DatabaseName,
                                    &request.ShortDescription})
      for (const char c : *text) upperCase = upperCase && !(c >= 'a' && c <= 'z');
    if (!wellFormed || !upperCase) std::abort();
  } catch (const RunRefusal& refusal) {
    if (refusal.lines.empty()) std::abort();
  }
  return 0;
}
