// Builds the board's files from field values, for the sample board and for
// the tests: each record is laid out from the same field tables the upload
// uses, so no test holds an opaque blob.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Writes MAIN.CFG, SYSPATHS.CFG and DATABASE.CFG into `root`, USERFILE.DAT
// into the data directory, and makes every directory the board names. DOS
// directories relative to `root` become host directories below it.
void WriteBoard(const std::filesystem::path& root, const BoardSpec& plan);

// The host path below `root` of a relative DOS name.
std::filesystem::path HostPath(const std::filesystem::path& root, std::string_view dosName);

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& path);
Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace quillet::board
