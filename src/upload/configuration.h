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
  FileStatus source;          // the source file at its probe; its size is > 0
  DatabaseConfig database;    // the first record whose name matches
};

// Reads MAIN.CFG, SYSPATHS.CFG and USERFILE.DAT, probes the source file and
// finds the database, in that order. Writes nothing and leaves no file
// behind. Refuses with the first check's message that fails; raises the
// file layer's errors (76 for a missing directory), each at a place of its
// own.
Configuration ReadConfiguration(BoardFiles& files, const UploadRequest& request);

}  // namespace quillet
