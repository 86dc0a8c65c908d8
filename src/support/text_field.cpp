/*
 * Moves texts and integers between C++ values and fixed-width fields in a record's bytes. Integers
 * are built and split by shifts, low byte first, so the stored form does not depend on the
 * machine's byte order. Field bounds are checked by asserts alone, so the caller must pass a
 * record long enough for the field.
 */
#include "support/text_field.h"

#include <cassert>

#include "platform/ascii.h"

namespace quillet {

std::string_view TrimmedView(std::string_view text) { return ascii::Trim(text); }

std::string TrimText(std::string_view text) { return std::string(TrimmedView(text)); }

// The view points into record and must not outlive its bytes; padding is part of it.
std::string_view FieldView(std::span<const std::uint8_t> record, Field field) {
  assert(field.offset + field.width <= record.size());
  return std::string_view(reinterpret_cast<const char*>(record.data() + field.offset),
                          field.width);
}

std::string FieldToText(std::span<const std::uint8_t> record, Field field) {
  return std::string(FieldView(record, field));
}

void TextToField(std::string_view text, std::span<std::uint8_t> record, Field field) {
  assert(field.offset + field.width <= record.size());
  // Longer text is cut at the width: "ABCDE" in a field of 4 is stored as "ABCD".
  for (std::size_t i = 0; i < field.width; ++i)
    record[field.offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

std::int32_t GetInt32(std::span<const std::uint8_t> record, Field field) {
  assert(field.type == FieldType::kInt32 && field.offset + 4u <= record.size());
  const std::uint8_t* p = record.data() + field.offset;
  // Widened to unsigned before the shifts, since a high byte of 0x80 or more would not fit a
  // signed int. The bytes 2C 01 00 00 give 44 + 256 = 300.
  const std::uint32_t value = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                              std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  return static_cast<std::int32_t>(value);
}

void PutInt32(std::int32_t value, std::span<std::uint8_t> record, Field field) {
  assert(field.type == FieldType::kInt32 && field.offset + 4u <= record.size());
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    record[field.offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void PutInt16(std::int16_t value, std::span<std::uint8_t> record, Field field) {
  assert(field.type == FieldType::kInt16 && field.offset + 2u <= record.size());
  const auto bits = static_cast<std::uint16_t>(value);
  record[field.offset] = static_cast<std::uint8_t>(bits);
  record[field.offset + 1] = static_cast<std::uint8_t>(bits >> 8);
}

// Added as unsigned because signed overflow is undefined: 2147483647 + 1 gives -2147483648.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace quillet
