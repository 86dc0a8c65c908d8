// The board's record types, each described once: its length and the
// offset, width and type of every field the upload reads or writes.
//
// A record is held whole, as the bytes the board wrote, so every byte that
// no field here names passes through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "support/text_field.h"

namespace quillet {

template <std::size_t Length>
using Record = std::array<std::uint8_t, Length>;

// Record 1 of MAIN.CFG.
struct MainConfig {
  static constexpr std::uint32_t kLength = 372;
  static constexpr Field kTimeZone{143, 12, FieldType::kText};
  Record<kLength> bytes{};
};

// Record 1 of SYSPATHS.CFG.
struct SystemPaths {
  static constexpr std::uint32_t kLength = 400;
  static constexpr Field kDataPath{80, 40, FieldType::kText};
  static constexpr Field kDatabasePath{280, 40, FieldType::kText};
  Record<kLength> bytes{};
};

// One user of USERFILE.DAT; the upload reads record 1.
struct UserRecord {
  static constexpr std::uint32_t kLength = 1048;
  static constexpr Field kUserName{0, 40, FieldType::kBytes};
  Record<kLength> bytes{};
};

// One file database of DATABASE.CFG.
struct DatabaseConfig {
  static constexpr std::uint32_t kLength = 131;
  static constexpr Field kDatabaseName{0, 8, FieldType::kBytes};
  static constexpr Field kFilePath{8, 32, FieldType::kText};
  Record<kLength> bytes{};
};

// Record 1 of DBSEQ.DAT: the number of the board's latest upload.
struct UploadSequence {
  static constexpr std::uint32_t kLength = 4;
  static constexpr Field kLastNumber{0, 4, FieldType::kInt32};
  Record<kLength> bytes{};
};

// Record 1 of STATHIVE.DAT.
struct SystemStats {
  static constexpr std::uint32_t kLength = 84;
  static constexpr Field kUploadsA{52, 4, FieldType::kInt32};
  static constexpr Field kUploadsB{56, 4, FieldType::kInt32};
  Record<kLength> bytes{};
};

// One catalogue entry of <DATABASE>.DAT: the values the upload fills in.
// Encode() writes all 582 bytes from the layout table in file_entry.cpp.
struct FileEntry {
  static constexpr std::uint32_t kLength = 582;

  std::string uploaderName;      // 40 bytes of the first user record, as stored
  std::int32_t uploadTime = 0;
  std::int32_t sequenceNumber = 0;
  std::string shortDescription;
  std::string uploadStamp;
  std::int32_t fileSize = 0;
  std::string fileName;
  std::string databaseName;      // 8 bytes of the DATABASE.CFG record, as stored
  std::int32_t descriptionOffset = 0;
  std::int32_t descriptionLength = 0;

  Record<kLength> Encode() const;
};

}  // namespace quillet
