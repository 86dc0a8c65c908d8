// Reading the board's configuration and finding the database.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/record_file.h"
#include "upload/command_line.h"
#include "support/records.h"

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

// The same without a source, for a run that uploads many files: the
// configuration with `source` left empty.
Configuration ReadBoardConfiguration(BoardFiles& files, std::string_view databaseName);
// Admits and probes one source as ReadConfiguration does; returns it as the
// probe found it, or refuses with "Error - File: NAME, not found.".
FileStatus ProbeUploadSource(BoardFiles& files, std::string_view sourcePath);

// Raises 75 when the source is one of the board's own files (compared as
// files, whatever the name that reaches them) or lies directly in the data
// or the database directory, where only the board's files belong: an
// upload must never move the board's own files away.
void RefuseBoardFileAsSource(BoardFiles& files, const UploadRequest& request,
                             const Configuration& config);

// The board's files and its two directories, as files, for many sources
// to be held against.
struct BoardIdentities {
  std::vector<std::pair<std::string, FileStatus>> files;
  std::vector<std::pair<std::string, FileStatus>> directories;
};
BoardIdentities IdentifyBoard(BoardFiles& files, const Configuration& config,
                              std::string_view databaseName);
void RefuseBoardFileAsSource(BoardFiles& files, const UploadRequest& request,
                             const Configuration& config, const BoardIdentities& board);

}  // namespace quillet
