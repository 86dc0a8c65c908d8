/*
 * Checks which source FindDescription settles on for a file: a description inside the archive,
 * then the directory's list, then the caller's default, and none if that is blank too. The tests
 * write a file and perhaps a list into a temporary directory, and compare both the source reported
 * and its text. Failing reads are tested as well, with the list already in memory and without it.
 */
#include "describe/description.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos_error.h"
#include "testing/archive_makers.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test_archives::Written;
using test_archives::WrittenByLibarchive;

class FindDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) /
            ("quillet-find-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
    return root_ / name;
  }

  fs::path root_;
};

// One file, its surroundings and the expected result. An empty list means that no FILES.BBS is
// written. The expected text is as the source gives it: CR LF from the archive, a bare LF between
// the lines of a list entry.
struct Source {
  const char* name;
  std::string archive;
  std::string list;
  std::string fallback;
  DescriptionSource source;
  std::string text;
};

TEST_F(FindDescriptionTest, TakesTheFirstSourceThatGivesText) {
  const std::string withDiz = test_archives::StoredZip({{"FILE_ID.DIZ", "From the DIZ\r\n"}});
  const std::string withoutDiz = test_archives::StoredZip({{"README.TXT", "Readme\r\n"}});
  // The length is given because the text holds a NUL, at which a plain literal would end. Blanks
  // and control characters alone do not count as a description.
  const std::string blankDiz =
      test_archives::StoredZip({{"FILE_ID.DIZ", std::string(" \r\n\0\x1a\t\r\n", 8)}});
  // Gzip can be read only from front to back, so the DIZ is reached only through the 100 << 20
  // (104,857,600) bytes before it. The search is expected to give up before that and use the
  // default.
  const std::string bomb = WrittenByLibarchive(
      Written::kTarGz, {{"ZEROS.DAT", "", 100 << 20}, {"FILE_ID.DIZ", "Behind the bomb\r\n"}});
  const std::string arj = std::string("\x60\xEA\x29\x00\x1E\x07\x01\x10", 8) + std::string(50, 'a');
  const std::string list = "GAME.ZIP From the list\r\n  continued\r\n";
  const Source sources[] = {
      {"ArchiveFirst", withDiz, list, "Default", DescriptionSource::kArchive, "From the DIZ\r\n"},
      {"ListWithoutDiz", withoutDiz, list, "Default", DescriptionSource::kList,
       "From the list\ncontinued"},
      {"ListForABlankDiz", blankDiz, list, "", DescriptionSource::kList, "From the list\ncontinued"},
      {"ListForAnUnreadFormat", arj, list, "", DescriptionSource::kList, "From the list\ncontinued"},
      {"DefaultPastABomb", bomb, "", "Default", DescriptionSource::kDefault, "Default"},
      {"DefaultForPlainText", "Just text\r\n", "OTHER.ZIP Other\r\n", "Default",
       DescriptionSource::kDefault, "Default"},
      {"NoneWhenTheDefaultIsBlank", withoutDiz, "", "   ", DescriptionSource::kNone, ""},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    // A FILES.BBS left from the case before would answer for a case without a list, such as
    // DefaultPastABomb.
    fs::remove_all(root_);
    fs::create_directories(root_);
    const fs::path file = Write("game.zip", s.archive);
    if (!s.list.empty()) Write("FILES.BBS", s.list);
    testing::TestHost host(root_);
    DescriptionLists lists(host);
    const FoundDescription found = FindDescription(host, file.filename().string(), lists, s.fallback);
    EXPECT_EQ(found.source, s.source);
    EXPECT_EQ(found.text, s.text);
  }
}

// A read the host fails counts as no source: the search goes on to the
// next, and leaves no file open.
TEST_F(FindDescriptionTest, AReadThatFailsFallsBackToTheNextSource) {
  Write("GAME.ZIP", test_archives::StoredZip({{"FILE_ID.DIZ", "From the DIZ\r\n"}}));
  Write("FILES.BBS", "GAME.ZIP From the list\r\n");
  testing::TestHost host(root_);
  DescriptionLists lists(host);
  ASSERT_EQ(lists.For("GAME.ZIP"), "From the list");  // the list is read and kept
  host.failCall = "ReadAt";
  host.failCallWith = HostError{dos_error::kDeviceIoError};
  FoundDescription found = FindDescription(host, "GAME.ZIP", lists, "Default");
  EXPECT_EQ(found.source, DescriptionSource::kList);
  EXPECT_EQ(found.text, "From the list");

  // This one has kept nothing, so its own read of the list fails too, and only the default is
  // left.
  DescriptionLists unread(host);
  found = FindDescription(host, "GAME.ZIP", unread, "Default");
  EXPECT_EQ(found.source, DescriptionSource::kDefault);
  EXPECT_EQ(host.openFiles(), 0);
}

}  // namespace
}  // namespace quillet
