// The command line: "[/C|/M] FILENAME.EXT DATABASE <DESCRIPTION>".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "upload/upload_item.h"

namespace quillet {

// What the run takes from the command line; every text is upper case.
struct UploadRequest {
  UploadMode mode = UploadMode::kCopy;
  std::string sourcePath;
  std::string databaseName;
  std::string shortDescription;
};

// Turns a description as typed into the board's character set.
using BoardTextOf = std::function<std::string(std::string_view typed)>;

// Reads the command tail as the interpreter passes it: upper-cased, cut at
// the first CR or NUL, at most one leading option, words split at blanks.
// The description is given to `boardText` before it is cut to the width of
// the entry's field. Refuses with the usage text when the file or the database is
// missing, and with the wildcard message when the file name holds "*" or
// "?".
UploadRequest ReadCommandLine(std::string_view tail, const BoardTextOf& boardText = {});

// Ends the run with the usage text as its message.
[[noreturn]] void RefuseWithUsage();

}  // namespace quillet
