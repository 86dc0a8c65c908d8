// The board's record types, each described once: its length and the
// offset, width and type of every field the upload reads or writes, with
// the names of the board files each record leads to.
//
// A record is held whole, as the bytes the board wrote, so every byte that
// no field here names passes through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/text_field.h"

namespace quillet {

template <std::size_t Length>
using Record = std::array<std::uint8_t, Length>;

// A directory field as the start of a DOS name: the trimmed text, then a
// backslash and `name`.
inline std::string NameInDirectory(std::span<const std::uint8_t> record, Field directory,
                                   std::string_view name) {
  std::string full(TrimmedView(FieldView(record, directory)));
  full += '\\';
  full += name;
  return full;
}

// Record 1 of MAIN.CFG.
struct MainConfig {
  static constexpr std::uint32_t kLength = 372;
  static constexpr Field kTimeZone{143, 12, FieldType::kText};
  Record<kLength> bytes{};

  std::string TimeZone() const { return FieldToText(bytes, kTimeZone); }
};

// Record 1 of SYSPATHS.CFG.
struct SystemPaths {
  static constexpr std::uint32_t kLength = 400;
  static constexpr Field kDataPath{80, 40, FieldType::kText};
  static constexpr Field kDatabasePath{280, 40, FieldType::kText};
  Record<kLength> bytes{};

  // The directories as DOS names; an empty field names the root, as the
  // files' names made from it do.
  std::string DataDirectory() const { return DirectoryNamed(kDataPath); }
  std::string DatabaseDirectory() const { return DirectoryNamed(kDatabasePath); }
  std::string UserFile() const { return NameInDirectory(bytes, kDataPath, "USERFILE.DAT"); }
  std::string SequenceFile() const { return NameInDirectory(bytes, kDataPath, "DBSEQ.DAT"); }
  std::string StatsFile() const { return NameInDirectory(bytes, kDataPath, "STATHIVE.DAT"); }
  // The directory a path field names.
  std::string DirectoryNamed(Field directory) const {
    const std::string name = TrimText(FieldView(bytes, directory));
    return name.empty() ? "\\" : name;
  }
  // <DATABASE>.DAT and <DATABASE>.BIN of the database named `database`.
  std::string CatalogueOf(std::string_view database) const {
    return NameInDirectory(bytes, kDatabasePath, std::string(database) + ".DAT");
  }
  std::string StoreOf(std::string_view database) const {
    return NameInDirectory(bytes, kDatabasePath, std::string(database) + ".BIN");
  }
};

// One user of USERFILE.DAT; the upload reads record 1.
struct UserRecord {
  static constexpr std::uint32_t kLength = 1048;
  static constexpr Field kUserName{0, 40, FieldType::kBytes};
  Record<kLength> bytes{};

  std::string UserName() const { return FieldToText(bytes, kUserName); }
};

// One file database of DATABASE.CFG.
struct DatabaseConfig {
  static constexpr std::uint32_t kLength = 131;
  static constexpr Field kDatabaseName{0, 8, FieldType::kBytes};
  static constexpr Field kFilePath{8, 32, FieldType::kText};
  Record<kLength> bytes{};

  // The name as stored, all 8 bytes.
  std::string DatabaseName() const { return FieldToText(bytes, kDatabaseName); }
  std::string FileDirectory() const { return TrimText(FieldView(bytes, kFilePath)); }
  // The name a file of the database has in its file directory.
  std::string FileNamed(std::string_view baseName) const {
    return NameInDirectory(bytes, kFilePath, baseName);
  }
};

// Record 1 of DBSEQ.DAT: the number of the board's latest upload.
struct UploadSequence {
  static constexpr std::uint32_t kLength = 4;
  static constexpr Field kLastNumber{0, 4, FieldType::kInt32};
  Record<kLength> bytes{};
};

// Record 1 of STATHIVE.DAT. The two counters each count every upload; what
// else tells them apart is the board's business.
struct SystemStats {
  static constexpr std::uint32_t kLength = 84;
  static constexpr Field kUploadCounterAt52{52, 4, FieldType::kInt32};
  static constexpr Field kUploadCounterAt56{56, 4, FieldType::kInt32};
  Record<kLength> bytes{};
};

// One catalogue entry of <DATABASE>.DAT. The named fields hold the values
// of one upload; every other byte is the fixed value of kFileEntryFixed.
struct FileEntry {
  static constexpr std::uint32_t kLength = 582;
  static constexpr Field kUploaderName{8, 40, FieldType::kBytes};
  static constexpr Field kUploadTime{252, 4, FieldType::kInt32};
  static constexpr Field kSequenceNumber{256, 4, FieldType::kInt32};
  static constexpr Field kShortDescription{268, 64, FieldType::kText};
  static constexpr Field kUploadStamp{334, 40, FieldType::kText};
  static constexpr Field kFileSize{378, 4, FieldType::kInt32};
  static constexpr Field kFileName{382, 12, FieldType::kText};
  static constexpr Field kDatabaseName{470, 8, FieldType::kBytes};
  static constexpr Field kDescriptionOffset{478, 4, FieldType::kInt32};
  static constexpr Field kDescriptionLength{482, 4, FieldType::kInt32};

  std::string uploaderName;  // 40 bytes of the first user record, as stored
  std::int32_t uploadTime = 0;
  std::int32_t sequenceNumber = 0;
  std::string shortDescription;
  std::string uploadStamp;
  std::int32_t fileSize = 0;
  std::string fileName;
  std::string databaseName;  // 8 bytes of the DATABASE.CFG record, as stored
  std::int32_t descriptionOffset = 0;
  std::int32_t descriptionLength = 0;

  Record<kLength> Encode() const;
  // Reads the named fields of a stored entry (kLength bytes); texts keep
  // their padding.
  static FileEntry Decode(std::span<const std::uint8_t> record);
};

// A field of the entry that holds the same value in every entry: a number,
// a text (blank-padded), or zero bytes.
struct FixedField {
  Field field;
  std::int32_t number = 0;
  std::string_view text = {};
};

inline constexpr std::array<FixedField, 18> kFileEntryFixed{{
    {{0, 2, FieldType::kInt16}, 1},
    {{2, 2, FieldType::kInt16}, 0},
    {{4, 2, FieldType::kInt16}, 0},
    {{6, 2, FieldType::kInt16}, 0},
    {{48, 40, FieldType::kText}, 0, ""},
    {{88, 80, FieldType::kText}, 0, "0"},
    {{168, 80, FieldType::kText}, 0, ""},
    {{248, 2, FieldType::kInt16}, 1},
    {{250, 2, FieldType::kInt16}, 1},
    {{260, 8, FieldType::kBytes}},
    {{332, 2, FieldType::kInt16}, 0},
    {{374, 2, FieldType::kInt16}, 0},
    {{376, 2, FieldType::kInt16}, 0},
    {{394, 64, FieldType::kText}, 0, ""},
    {{458, 12, FieldType::kBytes}},
    {{486, 8, FieldType::kBytes}},
    {{494, 24, FieldType::kText}, 0, ""},
    {{518, 64, FieldType::kText}, 0, ""},
}};

}  // namespace quillet
