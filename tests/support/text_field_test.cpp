/*
 * Checks how text and integers are laid out in fixed record fields and read back, and how counters
 * wrap. Text is cut or padded with blanks to the field width, while zero bytes and tabs count as
 * ordinary characters.
 */
#include "support/text_field.h"

#include <gtest/gtest.h>

#include <array>

namespace quillet {
namespace {

using Bytes10 = std::array<std::uint8_t, 12>;
// Offset 1 and length 10 in a 12-byte record leave one guard byte on each side, which shows a
// write outside the field.
constexpr Field kText{1, 10, FieldType::kText};

std::string Dump(const Bytes10& record) { return std::string(record.begin(), record.end()); }

TEST(TextField, PutsTextLeftJustifiedCutAndPaddedWithBlanks) {
  struct Case {
    std::string_view text;
    std::string_view field;
  };
  const Case cases[] = {
      {"ABC", "ABC       "},
      {"ABCDEFGHIJKL", "ABCDEFGHIJ"},
      {"", "          "},
      {std::string_view("A\0\tB", 4), std::string_view("A\0\tB      ", 10)},
  };
  for (const Case& c : cases) {
    Bytes10 record;
    record.fill('#');
    TextToField(c.text, record, kText);
    EXPECT_EQ(Dump(record), "#" + std::string(c.field) + "#");
  }
}

TEST(TextField, TakesEveryByteAndTrimsOnlyBlanks) {
  Bytes10 record{};
  record[1] = 'A';
  record[2] = 'B';
  record[3] = 'C';
  const std::string field = FieldToText(record, kText);
  EXPECT_EQ(field, std::string("ABC\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(TrimText(field), field);
  // The explicit lengths keep the embedded zero bytes, at which a plain literal would end. A zero
  // byte also stops the trimming.
  EXPECT_EQ(TrimText(std::string_view("  \tA B\0 ", 8)), std::string("\tA B\0", 5));
  EXPECT_EQ(TrimText(std::string_view("  \tA B\0  ", 9)), std::string("\tA B\0", 5));
  EXPECT_EQ(TrimText(std::string_view("\0 A\0", 4)), std::string("\0 A\0", 4));
  EXPECT_EQ(TrimText("    "), "");
}

TEST(TextField, IntegersAreLittleEndianTwosComplement) {
  std::array<std::uint8_t, 8> record{};
  PutInt32(-2, record, Field{1, 4, FieldType::kInt32});
  PutInt16(0x1234, record, Field{5, 2, FieldType::kInt16});
  // -2 is 0xFFFFFFFE, stored low byte first at offsets 1 to 4; 0x1234 follows as 0x34, 0x12.
  // Offsets 0 and 7 stay untouched.
  EXPECT_EQ(record, (std::array<std::uint8_t, 8>{0, 0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0}));
  EXPECT_EQ(GetInt32(record, Field{1, 4, FieldType::kInt32}), -2);
  PutInt32(0x01020304, record, Field{0, 4, FieldType::kInt32});
  EXPECT_EQ(GetInt32(record, Field{0, 4, FieldType::kInt32}), 0x01020304);
  EXPECT_EQ(record[0], 4);
}

TEST(TextField, CountersWrapAtThirtyTwoBits) {
  EXPECT_EQ(WrappingAdd(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(WrappingAdd(-1, 1), 0);
  EXPECT_EQ(WrappingAdd(40, 1), 41);
}

}  // namespace
}  // namespace quillet
