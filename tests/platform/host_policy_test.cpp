// The policy both hosts share, over fake primitives: the words for a
// failure, the upload directories, the board lock's wait and the
// temporary file beside a target.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/failure_text.h"

namespace quillet {
namespace {

// A host of slash-separated paths where only `existing` are there.
struct FakePaths {
  std::set<std::string> existing;
  bool IsTop(const std::string& path) const { return path == "/"; }
  std::string Parent(const std::string& path) const {
    const auto cut = path.find_last_of('/');
    return cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
  }
  bool Exists(const std::string& path) const { return existing.contains(path); }
  std::string Shown(const std::string& path) const { return "<" + path + ">"; }
};

TEST(FailureText, NamesTheHighestMissingDirectoryAsTheDosNameSpellsIt) {
  const FakePaths paths{{"/board", "/board/files"}};
  struct Case {
    const char* name;
    const char* path;
    bool missing;
    const char* expected;
  };
  const Case cases[] = {
      // The file alone is missing.
      {"FILES\\A.ZIP", "/board/files/a.zip", true, "FILES\\A.ZIP (</board/files/a.zip>) does not exist"},
      // One directory is missing: the DOS name's own spelling comes first.
      {"GAMES\\A.ZIP", "/board/games/a.zip", true,
       "GAMES\\A.ZIP: directory GAMES (</board/games>) does not exist"},
      // Two are: the higher one is named.
      {"X\\Y\\A.ZIP", "/board/x/y/a.zip", true, "X\\Y\\A.ZIP: directory X (</board/x>) does not exist"},
      // The name has fewer directories than are missing: the host path alone.
      {"A.ZIP", "/gone/deeper/a.zip", true, "A.ZIP: directory </gone> does not exist"},
      // Anything else is the system's reason.
      {"FILES\\A.ZIP", "/board/files/a.zip", false, "FILES\\A.ZIP (</board/files/a.zip>): Refused"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DescribeFailure(c.name, std::string(c.path), c.missing, "Refused", paths), c.expected)
        << c.name;
}

}  // namespace
}  // namespace quillet
