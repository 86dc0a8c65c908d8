/*
 * Pins the 582-byte layout of a catalogue entry by building the expected bytes by hand and
 * comparing them with what Encode gives. The same bytes then go through Decode, which shows that
 * both directions agree and that padding comes back as part of the text. A second test covers
 * texts that fill or overrun their fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/records.h"

namespace quillet {
namespace {

std::string Blanks(std::size_t n) { return std::string(n, ' '); }
std::string Zeros(std::size_t n) { return std::string(n, '\0'); }
// Low byte first, so 1 becomes 01 00. The braces build the string from the listed characters, zero
// bytes included.
std::string Le16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string Le32(std::uint32_t v) {
  return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

TEST(FileEntry, EncodesEveryByteInFileOrder) {
  FileEntry entry;
  // The length 9 is needed: without it the text would stop at the NUL after "Ada". With 31 blanks
  // the name fills its 40 bytes.
  entry.uploaderName = std::string("Ada\0Sysop", 9) + Blanks(31);
  entry.uploadTime = -2;
  entry.sequenceNumber = 0x01020304;
  entry.shortDescription = "SHORT";
  entry.uploadStamp = "Wed Dec 23, 2026 10:30:15 EST         ";
  entry.fileSize = 100000;
  entry.fileName = "GAME.ZIP";
  entry.databaseName = std::string("games\0\0X", 8);
  entry.descriptionOffset = 100001;
  entry.descriptionLength = 35;

  // The expected bytes are written out field by field, in file order.
  std::string expected;
  // The number after each line is the position of its first byte, and the next line starts where
  // it ends: eight bytes at 0, then 40 at 8, then 48. A field that is resized shifts all the
  // numbers after it.
  expected += Le16(1) + Le16(0) + Le16(0) + Le16(0);        // 0
  expected += entry.uploaderName;                          // 8
  expected += Blanks(40);                                  // 48
  expected += "0" + Blanks(79);                            // 88
  expected += Blanks(80);                                  // 168
  expected += Le16(1) + Le16(1);                           // 248
  // The upload time of -2 in two's complement, stored as FE FF FF FF.
  expected += Le32(0xFFFFFFFEu);                           // 252
  expected += "\x04\x03\x02\x01";                          // 256
  expected += Zeros(8);                                    // 260
  expected += "SHORT" + Blanks(59);                        // 268
  expected += Le16(0);                                     // 332
  // The stamp is 38 characters long, so two blanks complete its 40 bytes and the next field starts
  // at 374.
  expected += entry.uploadStamp + Blanks(2);               // 334
  expected += Le16(0) + Le16(0);                           // 374
  expected += Le32(100000);                                // 378
  expected += "GAME.ZIP" + Blanks(4);                      // 382
  expected += Blanks(64);                                  // 394
  expected += Zeros(12);                                   // 458
  expected += entry.databaseName;                          // 470
  expected += Le32(100001);                                // 478
  expected += Le32(35);                                    // 482
  expected += Zeros(8);                                    // 486
  expected += Blanks(24);                                  // 494
  expected += Blanks(64);                                  // 518
  // Catches a slip in the hand-written list before it can pass for an encoding error.
  ASSERT_EQ(expected.size(), 582u);

  const auto bytes = entry.Encode();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

  // The viewer reads back, from the same bytes, what was written.
  const FileEntry decoded = FileEntry::Decode(bytes);
  EXPECT_EQ(decoded.uploaderName, entry.uploaderName);
  EXPECT_EQ(decoded.uploadTime, -2);
  EXPECT_EQ(decoded.sequenceNumber, 0x01020304);
  EXPECT_EQ(decoded.shortDescription, "SHORT" + Blanks(59));
  EXPECT_EQ(decoded.uploadStamp, entry.uploadStamp + Blanks(2));
  EXPECT_EQ(decoded.fileSize, 100000);
  EXPECT_EQ(decoded.fileName, "GAME.ZIP" + Blanks(4));
  EXPECT_EQ(decoded.databaseName, entry.databaseName);
  EXPECT_EQ(decoded.descriptionOffset, 100001);
  EXPECT_EQ(decoded.descriptionLength, 35);
}

TEST(FileEntry, ALongTextFillsItsFieldExactly) {
  FileEntry entry;
  entry.shortDescription = std::string(64, 'D');
  // Thirteen characters for a field of twelve: the last "X" is cut off.
  entry.fileName = "ABCDEFGH.ZIPX";
  const auto bytes = entry.Encode();
  EXPECT_EQ(std::string(bytes.begin() + 268, bytes.begin() + 332), std::string(64, 'D'));
  // The byte right after the description is still zero, so the full text has not run into the next
  // field.
  EXPECT_EQ(bytes[332], 0);
  EXPECT_EQ(std::string(bytes.begin() + 382, bytes.begin() + 394), "ABCDEFGH.ZIP");
}

}  // namespace
}  // namespace quillet
