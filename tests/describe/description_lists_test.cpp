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

struct ListCase {
  const char* name;
  std::string list;
  DescriptionList entries;
};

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

TEST(ParseDescriptionList, KeepsEachEntryBounded) {
  std::string list = "GAME.ZIP " + std::string(10000, 'a') + "\r\n";
  for (int i = 0; i < 10; ++i) list += "  " + std::string(1000, 'b') + "\r\n";
  EXPECT_EQ(ParseDescriptionList(list).at("GAME.ZIP").size(), kListEntryBytes);
}

class DescriptionListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) /
            ("quillet-lists-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    host_.reset();
    fs::remove_all(root_);
  }

  // A host whose current directory is the test's.
  testing::TestHost& host() {
    if (!host_) host_ = std::make_unique<testing::TestHost>(root_);
    return *host_;
  }

  fs::path Write(const fs::path& relative, const std::string& bytes) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  fs::path root_;
  std::unique_ptr<testing::TestHost> host_;
};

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
  EXPECT_EQ(lists.For("TWO.ZIP"), "Two");
  EXPECT_EQ(lists.For(".\\ONE.ZIP"), "One");

  // Past the directories that are kept, the first is read again.
  for (int i = 0; i < 8; ++i) {
    fs::create_directories(root_ / std::to_string(i));
    EXPECT_EQ(lists.For(std::to_string(i) + "\\ONE.ZIP"), std::nullopt);
  }
  EXPECT_EQ(lists.For("ONE.ZIP"), "Changed");
}

TEST_F(DescriptionListsTest, TakesNoListThatIsNotARegularFile) {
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
  EXPECT_EQ(failing.openFiles(), 0);
}

}  // namespace
}  // namespace quillet
