// The command line: "[/C|/M] FILENAME.EXT DATABASE <DESCRIPTION>".
#pragma once

#include <string>
#include <string_view>

namespace quillet {

inline constexpr std::string_view kVersion = "1.1";
inline constexpr std::size_t kLongestShortDescription = 64;

// What the run takes from the command line; every text is upper case.
struct UploadRequest {
  std::string Mode = "C";  // "C" copies, "M" moves
  std::string SourcePath;
  std::string DatabaseName;
  std::string ShortDescription;
};

// Reads the command tail as the interpreter passes it: upper-cased, cut at
// the first CR or NUL, at most one leading option, words split at blanks.
// Refuses with the usage text when the file or the database is missing,
// and with the wildcard message when the file name holds "*" or "?".
UploadRequest ReadCommandLine(std::string_view tail);

// Refuses the run with the usage text.
[[noreturn]] void ShowUsage();

}  // namespace quillet
