// Builds the board's files from field values, for the sample board and for
// the tests: each record is laid out from the same field tables the upload
// uses, so no test holds an opaque blob.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace quillet::board {

using Bytes = std::vector<std::uint8_t>;

struct DatabaseSpec {
  std::string name;      // as stored in the 8-byte field, blank-padded
  std::string filePath;  // DOS directory of its files
};

struct BoardSpec {
  std::string timeZone = "EST";
  std::string dataPath = "DATA";
  std::string databasePath = "DB";
  std::string userName = "Ada Sysop";
  std::vector<DatabaseSpec> databases;
};

Bytes MainConfigRecord(std::string_view timeZone);
Bytes SystemPathsRecord(std::string_view dataPath, std::string_view databasePath);
Bytes UserRecordBytes(std::string_view userName);
Bytes DatabaseConfigRecord(std::string_view name, std::string_view filePath);
Bytes SequenceRecord(std::int32_t lastNumber);
Bytes StatsRecord(std::int32_t uploadsA, std::int32_t uploadsB);

// Every write goes through the host; each failure raises
// std::runtime_error with the host's words.

// Writes MAIN.CFG, SYSPATHS.CFG and DATABASE.CFG into the directory the DOS
// name `root` names (empty: the host's working directory), USERFILE.DAT into
// the data directory, and makes every directory the board names, the board's
// relative DOS directories below `root`.
void WriteBoard(Host& host, std::string_view root, const BoardSpec& plan);

// `name` below the DOS directory `root` (empty: `name` itself).
std::string Below(std::string_view root, std::string_view name);
// Makes the directory `name` names and every one above it that is missing.
void MakeDirectories(Host& host, std::string_view name);
// Writes `bytes` as the whole of the file `name` names.
void WriteFile(Host& host, std::string_view name, const Bytes& bytes);
// Returns the whole of the file `name` names.
Bytes ReadFile(Host& host, std::string_view name);

Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace quillet::board
