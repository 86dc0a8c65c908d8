// Fields of the board's fixed-length records: text, bytes, integers.
//
// Integers are two's complement and little-endian; text fields are
// left-justified, blank-padded and cut at their width. The blank (byte 32)
// is the only character ever trimmed or padded: tabs and zero bytes are
// ordinary characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillet {

enum class FieldType { kInt16, kInt32, kText, kBytes };

// One field of a record layout.
struct Field {
  std::uint16_t offset;
  std::uint16_t width;
  FieldType type;
};

// Returns the text without its leading and trailing blanks.
std::string TrimText(std::string_view text);
// The same as a view into `text`, for comparisons that keep nothing.
std::string_view TrimmedView(std::string_view text);

// Returns exactly field.width characters of the record.
std::string FieldToText(std::span<const std::uint8_t> record, Field field);
std::string_view FieldView(std::span<const std::uint8_t> record, Field field);
// Writes the text's first field.width characters, then blanks to the width.
void TextToField(std::string_view text, std::span<std::uint8_t> record, Field field);

std::int32_t GetInt32(std::span<const std::uint8_t> record, Field field);
void PutInt32(std::int32_t value, std::span<std::uint8_t> record, Field field);
void PutInt16(std::int16_t value, std::span<std::uint8_t> record, Field field);

// 32-bit two's-complement addition that wraps, as the board's counters do.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b);

}  // namespace quillet
