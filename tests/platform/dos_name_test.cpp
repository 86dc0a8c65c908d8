/*
 * Checks how DOS names are split into drive, root and components, which names are refused and with
 * which error, and how a name is cut into directory and last component. Most tests walk a table of
 * names and print the failing one. Full parsing and the stricter check for short file names are
 * tested apart, since a name may pass the first and fail the second. The last test ties the quick
 * check of a single component to the full parse, so that the two cannot drift apart.
 */
#include "platform/dos_name.h"

#include <gtest/gtest.h>

#include "platform/dos_error.h"

namespace quillet {
namespace {

// The drive letter is raised to a capital while components keep their case. Either slash
// separates, and a doubled one gives no empty component.
TEST(DosName, SplitsDriveRootAndComponents) {
  auto name = ParseDosName("c:\\FILES/games\\\\GAME.ZIP");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->drive, 'C');
  EXPECT_TRUE(name->rooted);
  EXPECT_EQ(name->components, (std::vector<std::string>{"FILES", "games", "GAME.ZIP"}));

  // A drive without a separator after it is not rooted: the name counts from that drive's current
  // directory.
  auto relative = ParseDosName("D:NAME.TXT");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->drive, 'D');
  EXPECT_FALSE(relative->rooted);
}

// Device names are recognised despite surrounding spaces and small letters, and win over the
// complaint about characters: " kybd: " is an unavailable device, not a bad name. A colon is
// otherwise accepted only after a drive letter, so "C:X:Y" and "1:FILE" are refused.
TEST(DosName, RefusesDevicesBeforeCharacters) {
  struct Case {
    std::string_view name;
    int error;  // 0: accepted
  };
  const Case cases[] = {
      {" kybd: ", dos_error::kDeviceUnavailable},
      {"LPT3:", dos_error::kDeviceUnavailable},
      {"PIPE:", dos_error::kDeviceUnavailable},
      {"A\x01.TXT", dos_error::kBadFileName},
      {"A\"B", dos_error::kBadFileName},
      {"A+B", dos_error::kBadFileName},
      {"A,B", dos_error::kBadFileName},
      {"A;B", dos_error::kBadFileName},
      {"A<B", dos_error::kBadFileName},
      {"A=B", dos_error::kBadFileName},
      {"A>B", dos_error::kBadFileName},
      {"A[B]", dos_error::kBadFileName},
      {"A|B", dos_error::kBadFileName},
      {"C:X:Y", dos_error::kBadFileName},
      {"1:FILE", dos_error::kBadFileName},
      {"*.ZIP", dos_error::kBadFileName},
      {"GAME?.ZIP", dos_error::kBadFileName},
      {"", dos_error::kBadFileName},
      {"GAME & CO.ZIP", 0},
      {"$(X)`Y`.ZIP", 0},
  };
  for (const Case& c : cases) {
    auto parsed = ParseDosName(c.name);
    if (c.error == 0)
      EXPECT_TRUE(parsed) << c.name;
    else
      EXPECT_EQ(parsed ? 0 : parsed.error().number, c.error) << c.name;
  }
}

// One to eight characters, then optionally a dot and one to three more. A space is refused here
// although the parse accepts "GAME & CO.ZIP".
TEST(DosName, ShortFileNames) {
  for (std::string_view good : {"GAME.ZIP", "A", "ABCDEFGH.ABC", "X.Y", "READ-ME.1ST", "$$$.!"})
    EXPECT_TRUE(IsValidShortFileName(good)) << good;
  // A device name is refused in any case and with any extension: "con.txt" is no more a file than
  // "NUL".
  for (std::string_view bad : {"", "ABCDEFGHI.ZIP", "GAME.ZIPX", "GAME.", ".ZIP", "A.B.C",
                               "MY GAME.ZIP", "A/B.ZIP", "C:GAME.ZIP", "A+B.ZIP", "NUL",
                               "con.txt", "COM1.ZIP", "LPT3", "CLOCK$.X", "A*.ZIP"})
    EXPECT_FALSE(IsValidShortFileName(bad)) << bad;
}

TEST(DosName, ItsDirectoryAndItsLastComponent) {
  struct Case {
    std::string_view name, directory, last;
  };
  // The directory must still mean the same place once the file is cut off, so the root keeps its
  // separator ("C:\\"), a bare drive becomes "C:." and a bare name ".".
  const Case cases[] = {
      {"C:\\UP\\GAME.ZIP", "C:\\UP", "GAME.ZIP"},
      {"C:\\GAME.ZIP", "C:\\", "GAME.ZIP"},
      {"C:GAME.ZIP", "C:.", "GAME.ZIP"},
      {"\\GAME.ZIP", "\\", "GAME.ZIP"},
      {"GAME.ZIP", ".", "GAME.ZIP"},
      {"UP/SUB\\GAME.ZIP", "UP/SUB", "GAME.ZIP"},
      {"UP\\", "UP", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryOfDosName(c.name), c.directory) << c.name;
    EXPECT_EQ(LastComponentOf(c.name), c.last) << c.name;
  }
}

// A component is plain exactly where a name ending in it parses to it,
// for every byte: the walk that skips the parse of a known directory's
// name refuses what the parse refuses.
TEST(IsPlainDosComponent, AgreesWithTheParseForEveryByte) {
  // The counter is an int because a byte-sized one would wrap after 255 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    const std::string component = std::string("A") + static_cast<char>(b) + "B";
    const auto parsed = ParseDosName("C:\\FILES\\" + component);
    // A successful parse is not enough: with a backslash as the byte, "A\B" parses, but into
    // FILES, A and B, three components instead of two.
    const bool plain = parsed && parsed->components.size() == 2 &&
                       parsed->components.back() == component;
    EXPECT_EQ(IsPlainDosComponent(component), plain) << "byte " << b;
  }
  EXPECT_FALSE(IsPlainDosComponent(""));
}

}  // namespace
}  // namespace quillet
