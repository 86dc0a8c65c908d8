// Placing the file in the database's file directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/record_file.h"
#include "upload/command_line.h"
#include "upload/records.h"

namespace quillet {

// The longest command tail the interpreter takes, whichever interpreter
// runs it.
inline constexpr std::size_t kLongestCommand = 124;

// Returns the file's name behind the last backslash, trimmed. Raises 64
// when that is not a plain 8.3 DOS name, which the catalogue could not
// hold and the board could not open.
std::string BaseNameOf(std::string_view sourcePath);

// Refuses a file that is already in the directory, copies the file there
// with one COPY through the command interpreter, makes sure the copy
// arrived and, in move mode, deletes the source. Refuses with "already
// exists" or "Destination directory does not exist."; raises the file
// layer's errors, 5 for a command longer than kLongestCommand, and 5 or 7
// when the interpreter cannot start.
void PlaceFile(BoardFiles& files, const UploadRequest& request, const DatabaseConfig& database,
               const std::string& baseName);

}  // namespace quillet
