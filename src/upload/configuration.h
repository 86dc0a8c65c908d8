// Reading the board's configuration and finding the database.
#pragma once

#include <cstdint>

#include "support/record_file.h"
#include "upload/command_line.h"
#include "upload/records.h"

namespace quillet {

struct Configuration {
  MainConfig main;
  SystemPaths paths;
  UserRecord user;
  std::int32_t fileSize = 0;  // the source file's length, always > 0
  DatabaseConfig database;    // the first record whose name matches
};

// Reads MAIN.CFG, SYSPATHS.CFG and USERFILE.DAT, probes the source file and
// finds the database, in that order. Writes nothing and leaves no file
// behind. Refuses with the first check's message that fails; raises the
// file layer's errors (76 for a missing directory).
Configuration ReadConfiguration(RecordFile& file, const UploadRequest& request);

// Returns a directory field as a name prefix: the trimmed text and "\".
std::string InDirectory(std::span<const std::uint8_t> record, Field directory,
                        std::string_view name);

}  // namespace quillet
