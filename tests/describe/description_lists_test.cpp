/*
 * Runs a description list's text through the parser as tables of input and expected entries, then
 * checks the lookup that finds such lists on disk for a file's path. The lookup tests write list
 * files under a directory of their own, build a DescriptionLists on a host rooted there, and ask
 * it for names. What is on disk when a directory is first asked about matters, since its lists are
 * then kept. Limits on entry size, list text and kept directories are tested by going past them.
 */
#include "describe/description_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/dos_error.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// One list text and the entries it must parse to. The entries are compared whole, so a stray extra
// entry fails a case just as a missing one does.
struct ListCase {
  const char* name;
  std::string list;
  DescriptionList entries;
};

// Names are keyed in upper case, while the text keeps its case. A continuation belongs to the
// entry right above it: the "more" under the repeated game.zip is dropped with that second entry,
// not added to the first. A backslash and n become a line break when the text ends in the bytes 04
// C2, which are removed; without them C:\new stays as it is.
TEST(ParseDescriptionList, ReadsTheCommonForms) {
  const ListCase cases[] = {
      {"NameBlanksText", "GAME.ZIP    A fine game\r\nTOOL.ARJ A tool\r\n",
       {{"GAME.ZIP", "A fine game"}, {"TOOL.ARJ", "A tool"}}},
      {"LfAndCrEnds", "GAME.ZIP A\nTOOL.ARJ B\rDOC.TXT C",
       {{"GAME.ZIP", "A"}, {"TOOL.ARJ", "B"}, {"DOC.TXT", "C"}}},
      {"NamesUpperCased", "game.zip a Fine Game\r\n", {{"GAME.ZIP", "a Fine Game"}}},
      {"TabsSeparate", "GAME.ZIP\t\tTabbed\r\n", {{"GAME.ZIP", "Tabbed"}}},
      {"ContinuedByBlanks", "GAME.ZIP  First\r\n          Second\r\n\tThird\r\nNEXT.ZIP N\r\n",
       {{"GAME.ZIP", "First\nSecond\nThird"}, {"NEXT.ZIP", "N"}}},
      {"ContinuedByBars",
       "GAME.ZIP  First\r\n                         | Second\r\n|Third\r\n  |   Fourth\r\n",
       {{"GAME.ZIP", "First\nSecond\nThird\nFourth"}}},
      {"ABlankLineEndsTheEntry", "GAME.ZIP First\r\n\r\n   Orphan\r\n", {{"GAME.ZIP", "First"}}},
      {"ContinuationBeforeAnyEntryIgnored", "   Header of the area\r\n| more\r\nGAME.ZIP G\r\n",
       {{"GAME.ZIP", "G"}}},
      {"QuotedNameWithBlanks", "\"My Great Game.zip\" The best\r\nplain.txt Plain\r\n",
       {{"MY GREAT GAME.ZIP", "The best"}, {"PLAIN.TXT", "Plain"}}},
      {"UnclosedQuoteIgnored", "\"Broken.zip Text\r\nOK.ZIP Fine\r\n", {{"OK.ZIP", "Fine"}}},
      {"NameWithoutText", "GAME.ZIP\r\n  Continued\r\n", {{"GAME.ZIP", "Continued"}}},
      {"FirstEntryOfANameCounts", "GAME.ZIP First\r\ngame.zip Second\r\n  more\r\n",
       {{"GAME.ZIP", "First"}}},
      {"OneLineLongDescription", "tool.zip Line one\\nLine two\x04\xC2\r\n",
       {{"TOOL.ZIP", "Line one\nLine two"}}},
      {"BackslashNKeptWithoutTheMarker", "tool.zip C:\\new\r\n", {{"TOOL.ZIP", "C:\\new"}}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDescriptionList(c.list), c.entries);
  }
}

// The columns some layouts put between the name and the text are left
// out; a text that only looks like one keeps its words.
TEST(ParseDescriptionList, LeavesOutTheColumnsBeforeTheText) {
  // A leading number goes when a date follows it: 123456 before 02-01-93 is left out, but the 1993
  // of "1993 calendar" stays. Columns are looked for on an entry's first line, so the continuation
  // "| 02-01-93 Two" keeps its date.
  const ListCase cases[] = {
      {"SizeAndDate", "GAME.ZIP  123456  02-01-93  A fine game\r\n", {{"GAME.ZIP", "A fine game"}}},
      {"SizeWithCommasAndLongYear", "GAME.ZIP 1,234,567 2/1/1993 Big\r\n", {{"GAME.ZIP", "Big"}}},
      {"SizeInKilobytes", "GAME.ZIP 120K 12-31-95 Kilo\r\n", {{"GAME.ZIP", "Kilo"}}},
      {"DateOnly", "GAME.ZIP 02-01-93 Dated\r\n", {{"GAME.ZIP", "Dated"}}},
      {"Counter", "GAME.ZIP [3] Counted\r\n", {{"GAME.ZIP", "Counted"}}},
      {"CounterAfterSizeAndDate", "GAME.ZIP 5000 02-01-93 [012] All three\r\n", {{"GAME.ZIP", "All three"}}},
      {"CounterThenDate", "GAME.ZIP [0] 02-01-93 Other order\r\n", {{"GAME.ZIP", "Other order"}}},
      {"ContinuationKept", "GAME.ZIP 5000 02-01-93 One\r\n  | 02-01-93 Two\r\n",
       {{"GAME.ZIP", "One\n02-01-93 Two"}}},
      {"ANumberThatOpensTheTextStays", "CAL.ZIP 1993 calendar\r\n", {{"CAL.ZIP", "1993 calendar"}}},
      {"NoDateShape", "V.ZIP 1.2.3 release\r\n", {{"V.ZIP", "1.2.3 release"}}},
      {"BracketsWithWordsStay", "B.ZIP [BETA] build\r\n", {{"B.ZIP", "[BETA] build"}}},
      {"ColumnsWithoutText", "E.ZIP 100 02-01-93\r\n  Below\r\n", {{"E.ZIP", "Below"}}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDescriptionList(c.list), c.entries);
  }
}

// A budget bounds what a list's entries take: those past it are dropped
// and counted, and the first ones kept whole.
TEST(ParseDescriptionList, DropsTheEntriesPastItsBudget) {
  std::string list;
  for (int i = 0; i < 1000; ++i) list += "F" + std::to_string(i) + ".ZIP " + std::string(500, 'x') + "\r\n";
  // With no effective bound all 1000 entries come back, which proves the names distinct; the sum
  // checked below then cannot be short because of duplicates.
  const ParsedList all = ParseDescriptionList(list, SIZE_MAX);
  EXPECT_EQ(all.entries.size(), 1000u);
  EXPECT_EQ(all.dropped, 0u);
  const ParsedList some = ParseDescriptionList(list, 100 << 10);
  EXPECT_LE(some.held, std::size_t{100} << 10);
  // The texts come to 500,000 bytes against a budget of 102,400, so at most 204 of them fit.
  // Asking for more than 100 leaves room for what else an entry may be charged.
  EXPECT_GT(some.entries.size(), 100u);
  EXPECT_EQ(some.entries.size() + some.dropped, 1000u);
  EXPECT_EQ(some.entries.at("F0.ZIP"), std::string(500, 'x'));
  EXPECT_FALSE(some.entries.contains("F999.ZIP"));
}

TEST(ParseDescriptionList, KeepsEachEntryBounded) {
  std::string list = "GAME.ZIP " + std::string(10000, 'a') + "\r\n";
  for (int i = 0; i < 10; ++i) list += "  " + std::string(1000, 'b') + "\r\n";
  // The first line and ten continuations, each with its line break, offer 10,000 + 10 * 1,001 =
  // 20,010 bytes. The entry is cut to exactly the bound, not dropped.
  EXPECT_EQ(ParseDescriptionList(list).at("GAME.ZIP").size(), kListEntryBytes);
}

// Gives each test a directory named after it, so tests do not see each other's lists.
class DescriptionListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) /
            ("quillet-lists-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left, which would otherwise answer lookups.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The host goes before the directory it is rooted in.
    host_.reset();
    fs::remove_all(root_);
  }

  // A host whose current directory is the test's.
  testing::TestHost& host() {
    if (!host_) host_ = std::make_unique<testing::TestHost>(root_);
    return *host_;
  }

  // Creates missing parent directories and replaces an existing file. The stream is a temporary,
  // closed at the end of its statement, so the bytes are written out before a lookup follows.
  fs::path Write(const fs::path& relative, const std::string& bytes) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  fs::path root_;
  std::unique_ptr<testing::TestHost> host_;
};

// The order holds for each name, not for the whole list: BLANK.ZIP stands in FILES.BBS without
// text, so DESCRIPT.ION still answers for it.
TEST_F(DescriptionListsTest, TakesFilesBbsThenDescriptIon) {
  Write("FILES.BBS", "GAME.ZIP From files.bbs\r\nBLANK.ZIP   \r\n");
  Write("DESCRIPT.ION", "game.zip From descript.ion\r\ntool.zip Tool\r\nblank.zip Not blank\r\n");
  DescriptionLists lists(host());
  EXPECT_EQ(lists.For("GAME.ZIP"), "From files.bbs");
  EXPECT_EQ(lists.For("tool.zip"), "Tool");
  EXPECT_EQ(lists.For("blank.zip"), "Not blank");
  EXPECT_EQ(lists.For("OTHER.ZIP"), std::nullopt);
}

TEST_F(DescriptionListsTest, FindsListsNamedInAnyCaseAndPrefersUpperCase) {
  Write("a/files.bbs", "GAME.ZIP Lower-case list\r\n");
  Write("b/Files.Bbs", "GAME.ZIP Mixed\r\n");
  // Where the file system ignores case, this overwrites Files.Bbs instead of standing beside it;
  // the expected text is the same either way.
  Write("b/FILES.BBS", "GAME.ZIP Upper\r\n");
  Write("c/Descript.Ion", "GAME.ZIP Mixed ion\r\n");
  DescriptionLists lists(host());
  EXPECT_EQ(lists.For("A\\game.zip"), "Lower-case list");
  EXPECT_EQ(lists.For("b\\game.zip"), "Upper");
  EXPECT_EQ(lists.For("C\\GAME.ZIP"), "Mixed ion");
  EXPECT_EQ(lists.For("D\\GAME.ZIP"), std::nullopt);
}

TEST_F(DescriptionListsTest, ReadsEachDirectorysListsOnce) {
  const fs::path list = Write("FILES.BBS", "ONE.ZIP One\r\nTWO.ZIP Two\r\n");
  DescriptionLists lists(host());
  EXPECT_EQ(lists.For("ONE.ZIP"), "One");
  Write("FILES.BBS", "ONE.ZIP Changed\r\nTWO.ZIP Changed\r\n");
  // The file has changed on disk, but the answer comes from the first reading, even for a name not
  // asked about before.
  EXPECT_EQ(lists.For("TWO.ZIP"), "Two");
  EXPECT_EQ(lists.For(".\\ONE.ZIP"), "One");

  // Past the directories that are kept, the first is read again.
  for (int i = 0; i < 8; ++i) {
    // These directories hold no lists, yet asking about them still pushes out the first one.
    fs::create_directories(root_ / std::to_string(i));
    EXPECT_EQ(lists.For(std::to_string(i) + "\\ONE.ZIP"), std::nullopt);
  }
  EXPECT_EQ(lists.For("ONE.ZIP"), "Changed");
}

// However many lists are asked about, at most kListText of their text is
// held; what is left out is said.
TEST_F(DescriptionListsTest, HoldsABoundedAmountOfListTextAndSaysWhatItDrops) {
  std::string big;
  // The numbers keep the names distinct, and F0 comes first, so it survives both the cut in
  // reading and the cut by the budget.
  for (int i = 0; big.size() < kListBytes + 1000; ++i)
    big += "F" + std::to_string(i) + ".ZIP " + std::string(200, 'd') + "\r\n";
  Write("a/FILES.BBS", big);
  Write("a/DESCRIPT.ION", big);
  Write("b/FILES.BBS", "F0.ZIP Small\r\n");
  DescriptionLists lists(host());
  EXPECT_EQ(lists.For("A\\F0.ZIP"), std::string(200, 'd'));
  const std::vector<std::string> notes = lists.TakeNotes();
  // Stops the test here on a wrong count, as the lines below index the notes.
  ASSERT_EQ(notes.size(), 4u);  // each list read in part, and cut by the budget
  EXPECT_NE(notes[0].find("FILES.BBS: only its first 8 MiB are read"), std::string::npos) << notes[0];
  EXPECT_NE(notes[1].find("entries past the 8 MiB of its text held at once are dropped"), std::string::npos)
      << notes[1];
  // Taking the notes also clears them, so a note is not reported twice.
  EXPECT_TRUE(lists.TakeNotes().empty());
  // The large lists of the first directory do not keep a later directory's list from being read.
  EXPECT_EQ(lists.For("B\\F0.ZIP"), "Small");
}

TEST_F(DescriptionListsTest, TakesNoListThatIsNotARegularFile) {
  // A directory takes the preferred name; it must be passed over without ending the search for the
  // other list.
  fs::create_directories(root_ / "FILES.BBS");
  Write("descript.ion", "GAME.ZIP From the other list\r\n");
  DescriptionLists lists(host());
  EXPECT_EQ(lists.For("GAME.ZIP"), "From the other list");
}

TEST_F(DescriptionListsTest, AListTheHostCannotReadCountsAsEmpty) {
  Write("FILES.BBS", "GAME.ZIP From the list\r\n");
  testing::TestHost failing(root_);
  failing.failCall = "ReadAt";
  failing.failCallWith = HostError{dos_error::kDeviceIoError};
  DescriptionLists lists(failing);
  EXPECT_EQ(lists.For("GAME.ZIP"), std::nullopt);
  // The failed read must still close the list it had opened.
  EXPECT_EQ(failing.openFiles(), 0);
}

}  // namespace
}  // namespace quillet
