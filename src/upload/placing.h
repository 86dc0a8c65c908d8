// Placing the file in the database's file directory.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"
#include "support/record_file.h"
#include "upload/command_line.h"
#include "upload/records.h"

namespace quillet {

// Returns the text for the description store: the short description,
// CR LF CR LF and "Uploaded by Quillet v1.1".
std::string LongDescriptionOf(const UploadRequest& request);

// Returns the file's name behind the last backslash, trimmed. Raises 64
// when that is not a plain 8.3 DOS name, which the catalogue could not
// hold and the board could not open.
std::string BaseNameOf(std::string_view sourcePath);

// Refuses a file that is already in the directory, copies the file there
// with one COPY through the command interpreter, makes sure the copy
// arrived and, in move mode, deletes the source. Refuses with "already
// exists" or "Destination directory does not exist."; raises the file
// layer's errors and 5 or 7 when the interpreter cannot start.
void PlaceFile(RecordFile& file, Host& host, const UploadRequest& request,
               const DatabaseConfig& database, const std::string& baseName);

}  // namespace quillet
