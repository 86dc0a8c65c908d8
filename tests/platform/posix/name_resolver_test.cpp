#include "platform/posix/name_resolver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_host.h"

namespace quillet::posix {
namespace {

namespace fs = std::filesystem;

class NameResolverTest : public ::testing::Test {
 protected:
  NameResolverTest() : root_(fs::canonical(dir_.path())) { fs::create_directories(root_ / "d"); }
  void Touch(const std::string& name) { std::ofstream(root_ / "d" / name) << "x"; }
  // Adds `name` to the directory and puts the directory's time back, as
  // another machine's write may look to this one.
  void TouchUnseen(const std::string& name) {
    const auto before = fs::last_write_time(root_ / "d");
    Touch(name);
    fs::last_write_time(root_ / "d", before);
  }
  std::string Found(const NameResolver& names, const std::string& name) {
    const auto path = names.Resolve("D\\" + name);
    EXPECT_TRUE(path) << name;
    return path ? fs::path(*path).filename().string() : std::string();
  }
  // The walked directory "d", reached by a name that is there as spelled
  // (no look at the directory).
  static DirectoryRef Directory(const NameResolver& names) {
    const auto walked = names.Walk("d\\keep.tmp");
    EXPECT_TRUE(walked && *walked);
    return walked && *walked ? walked->parent : nullptr;
  }

  testing::TempDir dir_;
  fs::path root_;
};

// The first name looked for in a directory is found by one pass, a later
// one through the listing kept for a batch: both find the same entry.
TEST_F(NameResolverTest, FindsTheFirstMatchInByteOrderByEitherWay) {
  struct Case {
    std::vector<std::string> entries;
    std::string name;
    std::string found;
  };
  const Case cases[] = {
      {{"Ab.txt", "aB.txt"}, "AB.TXT", "Ab.txt"},
      {{"game.zip"}, "GAME.ZIP", "game.zip"},
      {{"GAME.ZIP"}, "game.zip", "GAME.ZIP"},
      {{"game.zip", "Game.Zip", "GAME.zip"}, "gAmE.zIp", "GAME.zip"},
      {{"other.zip", "GAMES.ZIP", "GAME.ZI"}, "game.zip", "game.zip"},
      {{".quillet-1-0.tmp", "x"}, "X", "x"},
      {{}, "NEW.ZIP", "NEW.ZIP"},
  };
  for (const Case& test : cases) {
    fs::remove_all(root_ / "d");
    fs::create_directories(root_ / "d");
    for (const std::string& entry : test.entries) Touch(entry);
    const NameResolver single(root_.string(), {});
    EXPECT_EQ(Found(single, test.name), test.found) << test.name << " in one pass";
    const NameResolver batch(root_.string(), {});
    EXPECT_EQ(Found(batch, "FIRST.ONE"), "FIRST.ONE");
    EXPECT_EQ(Found(batch, test.name), test.found) << test.name << " from the kept listing";
  }
}

// A single lookup keeps no listing: the next name is looked for afresh,
// even where the directory's time hides a change. The second keeps one,
// for the names after it; once out of date, that listing is read again
// at the next name, with no single look first.
TEST_F(NameResolverTest, KeepsAListingFromTheSecondNameOnly) {
  const NameResolver names(root_.string(), {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Found(names, "A.TXT"), "A.TXT");
  TouchUnseen("b.txt");
  EXPECT_EQ(Found(names, "B.TXT"), "b.txt");
  TouchUnseen("c.txt");
  const std::string third = Found(names, "C.TXT");
  Touch("d.txt");
  fs::last_write_time(root_ / "d", fs::last_write_time(root_ / "d") - std::chrono::hours(1));
  EXPECT_EQ(Found(names, "D.TXT"), "d.txt");
  TouchUnseen("e.txt");
  const std::string fifth = Found(names, "E.TXT");
  if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500))
    GTEST_SKIP() << "too slow to tell a kept listing from a new one";
  EXPECT_EQ(third, "C.TXT");
  EXPECT_EQ(fifth, "E.TXT");
}

// The same name looked for again is what the pass found while the
// directory has not changed, and looked for again once it has.
TEST_F(NameResolverTest, LooksAgainForTheSameNameOnceTheDirectoryChanged) {
  const NameResolver names(root_.string(), {});
  EXPECT_EQ(Found(names, "X.TXT"), "X.TXT");
  fs::last_write_time(root_ / "d", fs::last_write_time(root_ / "d") - std::chrono::hours(1));
  Touch("x.txt");
  EXPECT_EQ(Found(names, "X.TXT"), "x.txt");

  // What the run made itself, it notes: found without another pass.
  EXPECT_EQ(Found(names, "NEW.TXT"), "NEW.TXT");
  Touch("new.txt");
  const auto made = names.Walk("d\\new.txt");
  ASSERT_TRUE(made);
  names.NoteMade(*made);
  EXPECT_EQ(Found(names, "NEW.TXT"), "new.txt");
}

// What a look found is kept for the directory it read, not for its path:
// another directory put at that path, even with the same time, is looked
// at afresh once the walk opens it.
TEST_F(NameResolverTest, KeepsALookForTheDirectoryReadNotItsPath) {
  const NameResolver names(root_.string(), {});
  EXPECT_EQ(Found(names, "X.TXT"), "X.TXT");
  const auto time = fs::last_write_time(root_ / "d");
  fs::rename(root_ / "d", root_ / "old");
  fs::create_directories(root_ / "d");
  Touch("x.txt");
  fs::last_write_time(root_ / "d", time);
  names.Forget();
  EXPECT_EQ(Found(names, "X.TXT"), "x.txt");
}

// The leftovers a pass read are handed to the sweep only where the pass
// was made under the lock now held.
TEST_F(NameResolverTest, HandsOverTheLeftoversReadUnderTheLockHeldNow) {
  Touch(".quillet-7-0.tmp");
  Touch(".quillet-notes");
  Touch("keep.tmp");
  {
    NameResolver names(root_.string(), {});
    Found(names, "ONE.ZIP");
    EXPECT_EQ(names.LeftoversSeen(*Directory(names)), std::nullopt) << "read before the lock";
    names.NoteLocked();
    EXPECT_EQ(names.LeftoversSeen(*Directory(names)), std::nullopt) << "read before this lock";
  }
  NameResolver names(root_.string(), {});
  names.NoteLocked();
  EXPECT_EQ(names.LeftoversSeen(*Directory(names)), std::nullopt) << "no pass made";
  Found(names, "ONE.ZIP");
  EXPECT_EQ(names.LeftoversSeen(*Directory(names)), std::vector<std::string>{".quillet-7-0.tmp"});
  names.NoteLocked();
  EXPECT_EQ(names.LeftoversSeen(*Directory(names)), std::nullopt) << "the lock was taken again";
}

// A directory found again by the spelling of the names in it answers as
// the full walk would: a drive mapped anew, a directory on the way gone
// and replaced, and a last name that is a link lead where the walk leads.
TEST_F(NameResolverTest, ADirectoryRememberedByItsNameLeadsWhereTheWalkDoes) {
  for (const char* side : {"one", "two"}) {
    fs::create_directories(root_ / side / "sub");
    std::ofstream(root_ / side / "sub" / "A.ZIP") << side;
  }
  std::array<std::string, 26> drives{};
  drives['L' - 'A'] = (root_ / "one").string();
  NameResolver names(root_.string(), drives);
  const auto inode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  };
  const auto parentOf = [&](const std::string& name) {
    const auto walked = names.Walk(name);
    EXPECT_TRUE(walked && *walked) << name;
    return walked && *walked ? walked->parent->inode : ino_t{0};
  };
  EXPECT_EQ(parentOf("L:\\SUB\\A.ZIP"), inode(root_ / "one/sub"));
  EXPECT_EQ(parentOf("L:\\SUB\\B.ZIP"), inode(root_ / "one/sub"));

  ASSERT_TRUE(names.MapDrive('L', (root_ / "two").string()));
  EXPECT_EQ(parentOf("L:\\SUB\\A.ZIP"), inode(root_ / "two/sub"));

  // Named in two spellings, the directory is forgotten under both.
  EXPECT_EQ(parentOf("L:\\sub\\A.ZIP"), inode(root_ / "two/sub"));
  const auto sub = names.Walk("L:\\SUB");
  ASSERT_TRUE(sub && *sub);
  fs::rename(root_ / "two/sub", root_ / "two/old");
  fs::create_directories(root_ / "two/sub");
  names.NoteGone(*sub);
  EXPECT_EQ(parentOf("L:\\SUB\\A.ZIP"), inode(root_ / "two/sub"));
  EXPECT_EQ(parentOf("L:\\sub\\A.ZIP"), inode(root_ / "two/sub"));

  std::ofstream(root_ / "two/sub/A.ZIP") << "two";
  fs::create_symlink("A.ZIP", root_ / "two/sub/LINK.ZIP");
  const auto link = names.ResolveTarget("L:\\SUB\\LINK.ZIP");
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, (root_ / "two/sub/A.ZIP").string());
  const auto itself = names.Resolve("L:\\SUB\\LINK.ZIP");
  ASSERT_TRUE(itself);
  EXPECT_EQ(*itself, (root_ / "two/sub/LINK.ZIP").string());
}

}  // namespace
}  // namespace quillet::posix
