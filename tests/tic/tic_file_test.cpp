// The TIC reader: every keyword, line ends, case, and the TICs it refuses.
#include "tic/tic_file.h"

#include <gtest/gtest.h>

#include "tic/tic_areas.h"

namespace quillet {
namespace {

// The same twenty lines are read twice, with CR LF and with LF, and their keywords mix capitals,
// small letters and both, so a reader that compares keywords by case or leaves a CR on a value
// fails here.
TEST(TicFile, ReadsEveryKeywordInAnyCaseWithEitherLineEnd) {
  for (const std::string end : {"\r\n", "\n"}) {
    const std::string text =
        "Area NODELIST" + end + "areadesc The nodelist" + end + "ORIGIN 2:5020/0" + end +
        "From 2:5020/1" + end + "To 2:5020/2" + end + "File NODELIST.Z43" + end +
        "Lfile nodelist.z43" + end + "Replaces NODELIST.Z36" + end + "Magic NODES" + end +
        "Desc Weekly nodelist" + end + "Ldesc First line" + end + "LDESC   Second line  " + end +
        "Size 1234" + end + "Date 1700000000" + end + "Crc 0BAD1DEA" + end +
        "Path 2:5020/0 1700000000" + end + "Path 2:5020/1 1700000001" + end +
        "Seenby 2:5020/2" + end + "Pw Secret" + end + "Created by a tosser" + end +
        "X-Custom anything at all" + end;
    const TicReading read = ReadTic(text);
    // The assertion has to come before the dereference below: a refused TIC leaves read.tic empty,
    // and the reason in read.bad is printed instead.
    ASSERT_TRUE(read.tic) << read.bad;
    const Tic& t = *read.tic;
    EXPECT_EQ(t.area, "NODELIST");
    EXPECT_EQ(t.areaDesc, "The nodelist");
    EXPECT_EQ(t.origin, "2:5020/0");
    EXPECT_EQ(t.from, "2:5020/1");
    EXPECT_EQ(t.to, "2:5020/2");
    EXPECT_EQ(t.file, "NODELIST.Z43");
    EXPECT_EQ(t.longName, "nodelist.z43");
    EXPECT_EQ(t.replaces, "NODELIST.Z36");
    EXPECT_EQ(t.magic, "NODES");
    EXPECT_EQ(t.desc, "Weekly nodelist");
    // Ldesc repeats, and its lines are kept in the order they came. The spaces around a value go:
    // "LDESC   Second line  " comes back as "Second line".
    EXPECT_EQ(t.ldesc, (std::vector<std::string>{"First line", "Second line"}));
    EXPECT_EQ(t.size, 1234u);
    EXPECT_EQ(t.date, "1700000000");
    EXPECT_EQ(t.crc, 0x0BAD1DEAu);
    EXPECT_EQ(t.path.size(), 2u);
    EXPECT_EQ(t.seenby, std::vector<std::string>{"2:5020/2"});
    EXPECT_EQ(t.password, "Secret");
    EXPECT_EQ(t.created, "by a tosser");
    ASSERT_EQ(t.unknown.size(), 1u);
    // A keyword the reader does not know is no error. It is kept, its keyword in capitals:
    // "X-Custom" becomes "X-CUSTOM".
    EXPECT_EQ(t.unknown[0].first, "X-CUSTOM");
  }
}

TEST(TicFile, FullnameIsTheLongNameAndACrcMayDropLeadingZeros) {
  const TicReading read = ReadTic("area A\nfile F.ZIP\nfullname a long name.zip\ncrc 1f\n");
  ASSERT_TRUE(read.tic) << read.bad;
  EXPECT_EQ(read.tic->longName, "a long name.zip");
  EXPECT_EQ(read.tic->crc, 0x1Fu);
  // A TIC without a Size line leaves the size unset, which differs from a size of 0.
  EXPECT_FALSE(read.tic->size);
}

TEST(TicFile, RefusesWhatIsHostileOrIncomplete) {
  const std::string base = "Area A\r\nCrc 12345678\r\n";
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"Area A\nCrc 1\n", "has no File"},
      {"File F\nCrc 1\n", "has no Area"},
      {"Area A\nFile F\n", "has no Crc"},
      {base + "File ../ETC.CFG\r\n", "names no file"},
      {base + "File ..\r\n", "names no file"},
      {base + "File SUB/F.ZIP\r\n", "names no file"},
      {base + "File SUB\\F.ZIP\r\n", "names no file"},
      {base + "File C:F.ZIP\r\n", "names no file"},
      {base + std::string("File F\0.ZIP\r\n", 13), "names no file"},
      {base + "File F.ZIP\r\nFile G.ZIP\r\n", "repeats its File"},
      {base + "File F.ZIP\r\nArea B\r\n", "repeats its Area"},
      {base + "File F.ZIP\r\nCrc 12345678\r\n", "repeats its Crc"},
      {"Area A\nFile F\nCrc 12G45678\n", "Crc is not hexadecimal"},
      {"Area A\nFile F\nCrc 123456789\n", "Crc is not hexadecimal"},
      {"Area A\nFile F\nCrc\n", "Crc is not hexadecimal"},
      {base + "File F\nSize 12k\n", "Size is not a number"},
      {base + "File F\nSize 99999999999999999999999\n", "Size is not a number"},
      {base + "File F\nDesc " + std::string(kMaxTicLine, 'x') + "\n", "longer than 4 KiB"},
      {base + "File F\n" + std::string(kMaxTicBytes, '\n'), "larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    const TicReading read = ReadTic(c.text);
    EXPECT_FALSE(read.tic) << c.why;
    EXPECT_NE(read.bad.find(c.why), std::string::npos) << read.bad << " for " << c.why;
  }
}

TEST(TicFile, BinaryGarbageIsBadAndNeverMore) {
  std::string garbage;
  std::uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    // The start value is fixed, so each run tests the same bytes. The unsigned product wraps at 32
    // bits, which is defined. The top byte is taken, as the low bits of such a generator repeat
    // after a few steps.
    x = x * 1103515245 + 12345;
    garbage += static_cast<char>(x >> 24);
  }
  const TicReading read = ReadTic(garbage);
  EXPECT_FALSE(read.tic);
  EXPECT_FALSE(read.bad.empty());
}

// The text mixes both line ends, a comment line, a comment after a mapping, leading spaces and
// small letters, and each must leave the mappings and links intact.
TEST(TicAreas, MapsTagsAndListsLinksInAnyCase) {
  const TicAreasReading read = ReadTicAreas(
      "# file echoes\r\nNODELIST games\r\n  infopack UTILS # the packs\nLINK 2:5020/1 Secret\n"
      "link 2:5020/9\n");
  ASSERT_EQ(read.wrong, "");
  // The database name comes back in capitals too: the file says "games".
  EXPECT_EQ(read.areas.DatabaseOf("nodelist"), "GAMES");
  EXPECT_EQ(read.areas.DatabaseOf("INFOPACK"), "UTILS");
  EXPECT_FALSE(read.areas.DatabaseOf("OTHER"));
  ASSERT_NE(read.areas.LinkOf("2:5020/1"), nullptr);
  EXPECT_EQ(read.areas.LinkOf("2:5020/1")->password, "Secret");
  // A link without a password is found and has an empty one, while an address not listed gives a
  // null pointer. A caller can so tell an open link from a stranger.
  EXPECT_EQ(read.areas.LinkOf("2:5020/9")->password, "");
  EXPECT_EQ(read.areas.LinkOf("2:5020/2"), nullptr);
  EXPECT_EQ(ReadTicAreas("A B\nONLYONE\n").wrong, "line 2: give TAG DATABASE");
  EXPECT_EQ(ReadTicAreas("LINK\n").wrong, "line 1: give LINK ADDRESS [PASSWORD]");
}

}  // namespace
}  // namespace quillet
