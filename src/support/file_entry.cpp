// The 582 bytes of a catalogue entry, field by field.
#include <algorithm>
#include <array>

#include "support/records.h"

namespace quillet {
namespace {

// The tiling check below sees only this list and kFileEntryFixed, so a field added to the entry
// belongs here as well as in Encode and Decode.
constexpr std::array<Field, 10> kNamed{
    FileEntry::kUploaderName,      FileEntry::kUploadTime,     FileEntry::kSequenceNumber,
    FileEntry::kShortDescription,  FileEntry::kUploadStamp,    FileEntry::kFileSize,
    FileEntry::kFileName,          FileEntry::kDatabaseName,   FileEntry::kDescriptionOffset,
    FileEntry::kDescriptionLength,
};

// Counts, at compile time, how many fields own each byte. A gap leaves a 0 and an overlap makes a
// 2, and either one fails the last test: kUploaderName owns bytes 8 to 47, so the fixed text after
// it must start at 48.
constexpr bool FieldsTileTheEntry() {
  std::array<int, FileEntry::kLength> owners{};
  auto claim = [&](Field field) {
    for (std::uint32_t i = field.offset; i < field.offset + field.width; ++i) {
      // Stops before owners is indexed out of range, which would not be a constant expression, so
      // that the static_assert fails with its own message.
      if (i >= FileEntry::kLength) return false;
      ++owners[i];
    }
    return true;
  };
  for (const Field field : kNamed)
    if (!claim(field)) return false;
  for (const FixedField& fixed : kFileEntryFixed)
    if (!claim(fixed.field)) return false;
  return std::all_of(owners.begin(), owners.end(), [](int n) { return n == 1; });
}
static_assert(FieldsTileTheEntry(), "the entry's fields must cover every byte once");

// Copies `bytes` and fills the rest of the field with zero bytes.
void PutBytes(std::string_view bytes, std::span<std::uint8_t> record, Field field) {
  // A longer value is cut at the field's width. Empty input clears the whole field, which is how
  // PutFixed writes kBytes.
  for (std::size_t i = 0; i < field.width; ++i)
    record[field.offset + i] = i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
}

// The field's type decides which member counts: number 1 as kInt16 becomes the bytes 01 00, and
// the text "0" in the 80 bytes at 88 becomes that digit and 79 blanks.
void PutFixed(const FixedField& fixed, std::span<std::uint8_t> record) {
  switch (fixed.field.type) {
    case FieldType::kInt16: PutInt16(static_cast<std::int16_t>(fixed.number), record, fixed.field); break;
    case FieldType::kInt32: PutInt32(fixed.number, record, fixed.field); break;
    case FieldType::kText: TextToField(fixed.text, record, fixed.field); break;
    case FieldType::kBytes: PutBytes({}, record, fixed.field); break;
  }
}

}  // namespace

Record<FileEntry::kLength> FileEntry::Encode() const {
  Record<kLength> record{};
  // Fixed and named fields share no byte, so these writes could come in any order, and together
  // they set all 582 bytes.
  for (const FixedField& fixed : kFileEntryFixed) PutFixed(fixed, record);
  PutBytes(uploaderName, record, kUploaderName);
  PutInt32(uploadTime, record, kUploadTime);
  PutInt32(sequenceNumber, record, kSequenceNumber);
  TextToField(shortDescription, record, kShortDescription);
  TextToField(uploadStamp, record, kUploadStamp);
  PutInt32(fileSize, record, kFileSize);
  TextToField(fileName, record, kFileName);
  PutBytes(databaseName, record, kDatabaseName);
  PutInt32(descriptionOffset, record, kDescriptionOffset);
  PutInt32(descriptionLength, record, kDescriptionLength);
  return record;
}

// The fixed fields are neither read nor compared, so encoding the result again writes the values
// of kFileEntryFixed there, whatever the record held.
FileEntry FileEntry::Decode(std::span<const std::uint8_t> record) {
  FileEntry entry;
  entry.uploaderName = FieldToText(record, kUploaderName);
  entry.uploadTime = GetInt32(record, kUploadTime);
  entry.sequenceNumber = GetInt32(record, kSequenceNumber);
  entry.shortDescription = FieldToText(record, kShortDescription);
  entry.uploadStamp = FieldToText(record, kUploadStamp);
  entry.fileSize = GetInt32(record, kFileSize);
  entry.fileName = FieldToText(record, kFileName);
  entry.databaseName = FieldToText(record, kDatabaseName);
  entry.descriptionOffset = GetInt32(record, kDescriptionOffset);
  entry.descriptionLength = GetInt32(record, kDescriptionLength);
  return entry;
}

}  // namespace quillet
