// The 582 bytes of a catalogue entry, row by row in file order.
#include <algorithm>
#include <array>
#include <string_view>

#include "upload/records.h"

namespace quillet {
namespace {

// Tells Encode where a row's bytes come from: the row's own constant, plain zeros, or a member of
// the entry. The switch there has no default, so an enumerator without a case would leave its
// field as zero bytes.
enum class Source {
  kNumber,  // the row's fixed number
  kText,    // the row's fixed text, blank-padded
  kZeros,
  kUploaderName,
  kUploadTime,
  kSequenceNumber,
  kShortDescription,
  kUploadStamp,
  kFileSize,
  kFileName,
  kDatabaseName,
  kDescriptionOffset,
  kDescriptionLength,
};

// `number` is read only for kNumber rows and `text` only for kText rows; the defaults let the
// other rows leave both out.
struct Row {
  Field field;
  Source source;
  std::int32_t number = 0;
  std::string_view text = {};
};

using enum FieldType;

// Offsets must rise without a gap, and the array size must match the rows listed: a row too few
// leaves a zero-width one at offset 0, which the check below rejects.
constexpr std::array<Row, 28> kLayout{{
    {{0, 2, kInt16}, Source::kNumber, 1},
    {{2, 2, kInt16}, Source::kNumber, 0},
    {{4, 2, kInt16}, Source::kNumber, 0},
    {{6, 2, kInt16}, Source::kNumber, 0},
    {{8, 40, kBytes}, Source::kUploaderName},
    {{48, 40, kText}, Source::kText, 0, ""},
    {{88, 80, kText}, Source::kText, 0, "0"},
    {{168, 80, kText}, Source::kText, 0, ""},
    {{248, 2, kInt16}, Source::kNumber, 1},
    {{250, 2, kInt16}, Source::kNumber, 1},
    {{252, 4, kInt32}, Source::kUploadTime},
    {{256, 4, kInt32}, Source::kSequenceNumber},
    {{260, 8, kBytes}, Source::kZeros},
    {{268, 64, kText}, Source::kShortDescription},
    {{332, 2, kInt16}, Source::kNumber, 0},
    {{334, 40, kText}, Source::kUploadStamp},
    {{374, 2, kInt16}, Source::kNumber, 0},
    {{376, 2, kInt16}, Source::kNumber, 0},
    {{378, 4, kInt32}, Source::kFileSize},
    {{382, 12, kText}, Source::kFileName},
    {{394, 64, kText}, Source::kText, 0, ""},
    {{458, 12, kBytes}, Source::kZeros},
    {{470, 8, kBytes}, Source::kDatabaseName},
    {{478, 4, kInt32}, Source::kDescriptionOffset},
    {{482, 4, kInt32}, Source::kDescriptionLength},
    {{486, 8, kBytes}, Source::kZeros},
    {{494, 24, kText}, Source::kText, 0, ""},
    {{518, 64, kText}, Source::kText, 0, ""},
}};

// `next` is where the coming row must start, so a gap or an overlap fails at once: the row at 8 is
// 40 wide, and the next must start at 48. The last, at 518 and 64 wide, ends on 582.
constexpr bool RowsTileTheRecord() {
  std::uint32_t next = 0;
  for (const Row& row : kLayout) {
    if (row.field.offset != next) return false;
    next += row.field.width;
  }
  return next == FileEntry::kLength;
}
static_assert(RowsTileTheRecord(), "the layout must cover every byte once, in order");

// Copies bytes as they are, cutting what exceeds the field and filling a shorter value with zeros:
// 5 bytes in a field of 8 get 3 zeros. Empty input therefore clears the whole field.
void PutBytes(std::string_view bytes, std::span<std::uint8_t> record, Field field) {
  for (std::size_t i = 0; i < field.width; ++i)
    record[field.offset + i] = i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
}

// The field's type picks the width. The 16-bit rows hold only the constants 0 and 1, so the
// narrowing loses nothing; a member's value placed in such a row could be cut.
void PutNumber(std::int32_t value, std::span<std::uint8_t> record, Field field) {
  if (field.type == kInt16)
    PutInt16(static_cast<std::int16_t>(value), record, field);
  else
    PutInt32(value, record, field);
}

}  // namespace

// Each row writes only its own range, so the order of the writes does not affect the result.
Record<FileEntry::kLength> FileEntry::Encode() const {
  Record<kLength> record{};
  for (const Row& row : kLayout) {
    switch (row.source) {
      case Source::kNumber: PutNumber(row.number, record, row.field); break;
      case Source::kText: TextToField(row.text, record, row.field); break;
      case Source::kZeros: PutBytes({}, record, row.field); break;
      case Source::kUploaderName: PutBytes(uploaderName, record, row.field); break;
      case Source::kUploadTime: PutNumber(uploadTime, record, row.field); break;
      case Source::kSequenceNumber: PutNumber(sequenceNumber, record, row.field); break;
      case Source::kShortDescription: TextToField(shortDescription, record, row.field); break;
      case Source::kUploadStamp: TextToField(uploadStamp, record, row.field); break;
      case Source::kFileSize: PutNumber(fileSize, record, row.field); break;
      case Source::kFileName: TextToField(fileName, record, row.field); break;
      case Source::kDatabaseName: PutBytes(databaseName, record, row.field); break;
      case Source::kDescriptionOffset: PutNumber(descriptionOffset, record, row.field); break;
      case Source::kDescriptionLength: PutNumber(descriptionLength, record, row.field); break;
    }
  }
  return record;
}

}  // namespace quillet
