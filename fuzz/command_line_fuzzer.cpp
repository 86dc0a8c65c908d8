// Any command tail either becomes a well-formed request or is refused with
// one of the run's own messages.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/run_end.h"
#include "support/records.h"
#include "upload/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillet;
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  // Only RunRefusal is caught below. Any other exception leaves the function and ends the process,
  // which the fuzzer reports as a crash.
  try {
    const UploadRequest request = ReadCommandLine(tail);
    // The short description may be empty and may hold blanks; just its width is bounded. The path
    // and the database name must each be one non-empty word.
    const bool wellFormed =
        !request.sourcePath.empty() &&
        request.sourcePath.find_first_of(" *?") == std::string::npos &&
        !request.databaseName.empty() && request.databaseName.find(' ') == std::string::npos &&
        request.shortDescription.size() <= FileEntry::kShortDescription.width;
    bool upperCase = true;
    // Only ASCII a to z count as lower case, so bytes from 0x80 up pass.
    for (const std::string* text : {&request.sourcePath, &request.databaseName,
                                    &request.shortDescription})
      for (const char c : *text) upperCase = upperCase && !(c >= 'a' && c <= 'z');
    if (!wellFormed || !upperCase) std::abort();
  } catch (const RunRefusal& refusal) {
    if (refusal.lines.empty()) std::abort();
  }
  return 0;
}
