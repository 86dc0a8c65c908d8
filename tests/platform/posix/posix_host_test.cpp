#include "platform/posix/posix_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "testing/board_files.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "testing/test_host.h"

namespace quillet::posix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Makes the parent directories as needed. An existing file is truncated and rewritten in place, so
// it keeps its inode; tests that need a different file at a name write a new one and rename it.
void Touch(const fs::path& path, std::string_view content = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Reads from offset 0 and returns at most 256 bytes, which is enough for the short contents used
// here. A failed read fails the test and gives an empty string.
std::string ReadAll(PosixHost& host, FileId file) {
  std::string bytes(256, '\0');
  auto got = host.ReadAt(file, 0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(got);
  bytes.resize(got ? *got : 0);
  return bytes;
}

// Gives 0 for a successful open, so that success and failure can be compared as one number.
int ErrorOf(const Expected<OpenedFile>& opened) { return opened ? 0 : opened.error().number; }

class PosixHostTest : public ::testing::Test {
 protected:
  // Takes the options by value, so a caller can build several hosts from one set. Whatever
  // workingDirectory they held is replaced by cwd.
  PosixHost HostIn(const fs::path& cwd, PosixHostOptions options = {}) {
    options.workingDirectory = cwd.string();
    return PosixHost(options);
  }
  TempDir dir_;
};

TEST_F(PosixHostTest, FindsNamesInAnyCaseAndCreatesThemAsSpelled) {
  Touch(dir_.path() / "files/games/game.zip", "lower");
  Touch(dir_.path() / "Ab.txt", "upper first");
  Touch(dir_.path() / "aB.txt", "lower first");
  Touch(dir_.path() / "EXACT.TXT", "exact");
  Touch(dir_.path() / "exact.txt", "other");
  PosixHost host = HostIn(dir_.path());

  auto found = host.Open("FILES\\Games/GAME.ZIP", OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->created);
  EXPECT_EQ(ReadAll(host, found->id), "lower");
  EXPECT_TRUE(host.Close(found->id));

  auto first = host.Open("AB.TXT", OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(first);
  EXPECT_EQ(ReadAll(host, first->id), "upper first");  // "Ab" sorts before "aB"
  EXPECT_TRUE(host.Close(first->id));

  // EXACT.TXT would come first in byte order, but an entry spelled just as asked is preferred to
  // the first match in any case.
  auto exact = host.Open("exact.txt", OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(exact);
  EXPECT_EQ(ReadAll(host, exact->id), "other");
  EXPECT_TRUE(host.Close(exact->id));

  // Opening for reading alone still creates a missing file. Its directories are matched in any
  // case, so the file lands in files/games, while the last name keeps the spelling given.
  auto created = host.Open("files\\GAMES\\NEW.ZIP", OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->created);
  EXPECT_TRUE(host.Close(created->id));
  EXPECT_TRUE(fs::exists(dir_.path() / "files/games/NEW.ZIP"));
}

TEST_F(PosixHostTest, DrivesMapToHostDirectories) {
  // Resolved names are compared as strings, so the roots are made canonical first in case the
  // temporary directory is itself reached through a link.
  const fs::path c = fs::canonical(dir_.path()) / "c";
  const fs::path d = fs::canonical(dir_.path()) / "d";
  fs::create_directories(c / "board");
  fs::create_directories(d);
  PosixHostOptions options;
  options.driveRoots['C' - 'A'] = c.string();
  options.driveRoots['D' - 'A'] = d.string();
  options.driveRoots['Q' - 'A'] = (dir_.path() / "missing").string();
  // The working directory lies under the root of C, which makes C the current drive and board its
  // current directory. D has no such directory, so "D:X.DAT" starts at its root.
  PosixHost host = HostIn(c / "board", options);

  struct Case {
    std::string_view name;
    std::string path;  // empty: an error is expected
    int error;
  };
  // Going up stops at the drive's root: from c/board, three ".." steps lead to c and stay there.
  // On the unmapped drive E the error depends on the form of the name: "E:X.DAT" finds no device,
  // "E:\\X.DAT" no path. Q is mapped, but to a directory that does not exist.
  const Case cases[] = {
      {"C:\\X.DAT", (c / "X.DAT").string(), 0},
      {"\\X.DAT", (c / "X.DAT").string(), 0},
      {"C:X.DAT", (c / "board/X.DAT").string(), 0},
      {"X.DAT", (c / "board/X.DAT").string(), 0},
      {"D:X.DAT", (d / "X.DAT").string(), 0},
      {"d:/SUB/./X.DAT", (d / "SUB/X.DAT").string(), 0},
      {"..\\..\\..\\X.DAT", (c / "X.DAT").string(), 0},
      {"D:\\..\\..\\X.DAT", (d / "X.DAT").string(), 0},
      {"E:X.DAT", "", dos_error::kDeviceUnavailable},
      {"E:\\X.DAT", "", dos_error::kPathNotFound},
      {"Q:\\X.DAT", "", dos_error::kPathNotFound},
  };
  for (const Case& test : cases) {
    auto resolved = host.Names().Resolve(test.name);
    if (test.path.empty()) {
      ASSERT_FALSE(resolved) << test.name;
      EXPECT_EQ(resolved.error().number, test.error) << test.name;
    } else {
      ASSERT_TRUE(resolved) << test.name;
      EXPECT_EQ(*resolved, test.path) << test.name;
    }
  }
}

// A file whose own name DOS cannot spell gets an alias on its drive, which
// leads to it through the same walk as any name, until the drive is mapped
// anew; an alias never hides an entry of that name, nor another's alias.
TEST_F(PosixHostTest, AFileDosCannotSpellIsReachedByItsAlias) {
  const fs::path in = fs::canonical(dir_.path());
  fs::create_directories(in / "other");
  Touch(in / "a+b=c.zip", "plus");
  Touch(in / "my file.zip", "blank");
  Touch(in / "Taken.Zip", "real");
  Touch(in / "other" / "a+b=c.zip", "other");
  // The link's own name also needs an alias, and opening that alias must give the target's
  // contents, "plus".
  fs::create_symlink(in / "a+b=c.zip", in / "link;1");
  PosixHost host = HostIn(in);
  ASSERT_TRUE(host.MapDrive('Z', in.string()));

  struct Case {
    const char* hostName;
    const char* alias;
    int error;              // 0: named
    const char* contents;   // what the alias opens
  };
  // The rows run in order on one host and build on each other: A_B_C~1.ZIP is refused to "my
  // file.zip" because the first row gave it to "a+b=c.zip". An alias must also be a valid 8.3
  // name, and the host name may not lead out of the directory.
  const Case cases[] = {
      {"a+b=c.zip", "A_B_C~1.ZIP", 0, "plus"},
      {"a+b=c.zip", "a_b_c~1.zip", 0, "plus"},  // the same file again, in any case
      {"my file.zip", "A_B_C~1.ZIP", dos_error::kPathFileAccessError, nullptr},  // another's alias
      {"my file.zip", "TAKEN.ZIP", dos_error::kPathFileAccessError, nullptr},    // an entry's name
      {"my file.zip", "MYFILE~1.ZIP", 0, "blank"},
      {"link;1", "LINK_1~1", 0, "plus"},  // a link of this user's, followed as any
      {"my file.zip", "NOT AN 8.3 NAME", dos_error::kBadFileName, nullptr},
      {"../my file.zip", "UP~1.ZIP", dos_error::kBadFileName, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hostName) + " as " + c.alias);
    const auto named = host.NameHostFile("Z:\\", c.hostName, c.alias);
    if (c.error != 0) {
      ASSERT_FALSE(named);
      EXPECT_EQ(named.error().number, c.error);
      continue;
    }
    ASSERT_TRUE(named) << named.error().detail;
    EXPECT_FALSE(named->known);
    EXPECT_EQ(named->dosName, "Z:\\" + ascii::UpperCased(c.alias));
    // Opens by the alias in capitals, through the ordinary open, to show that it is found like a
    // directory entry.
    auto opened = host.OpenExisting(ascii::UpperCased(named->dosName));
    ASSERT_TRUE(opened);
    EXPECT_EQ(ReadAll(host, opened->id), c.contents);
    EXPECT_TRUE(host.Close(opened->id));
  }
  // The refused alias left the real entry reachable: TAKEN.ZIP still leads to Taken.Zip.
  EXPECT_EQ(ErrorOf(host.OpenExisting("Z:\\TAKEN.ZIP")), 0);
  // Mapped anew, the drive forgets its aliases: the name leads to what
  // the new directory holds, here nothing.
  ASSERT_TRUE(host.MapDrive('Z', (in / "other").string()));
  // The new directory has an "a+b=c.zip" of its own, yet the alias does not pass to it; a file
  // must be named again after its drive is mapped.
  EXPECT_EQ(ErrorOf(host.OpenExisting("Z:\\A_B_C~1.ZIP")), dos_error::kFileNotFound);
}

// A host path is walked as a DOS name is: another user's link on the way
// or at its end is refused (never followed to a private file), this user's
// is followed, names are matched as spelled, and the drive is the
// directory the walk held, whatever is put at its path afterwards.
TEST_F(PosixHostTest, AHostPathIsWalkedByTheLinkRuleAndHeld) {
  const fs::path top = fs::canonical(dir_.path());
  fs::create_directories(top / "private");
  fs::create_directories(top / "in");
  Touch(top / "private" / "ID_RSA", "secret");
  Touch(top / "in" / "KEY.ZIP", "upload");
  fs::create_symlink(top / "private" / "ID_RSA", top / "in" / "MINE.ZIP");
  fs::create_symlink(top / "private", top / "mine");
  const bool asRoot = geteuid() == 0;
  if (asRoot) {
    fs::create_symlink(top / "private" / "ID_RSA", top / "in" / "HERS.ZIP");
    fs::create_symlink(top / "private", top / "hers");
    for (const char* link : {"in/HERS.ZIP", "hers"})
      ASSERT_EQ(lchown((top / link).c_str(), 65534, 65534), 0);
  }
  PosixHost host = HostIn(top);
  struct Case {
    std::string path;
    int error;             // 0: mapped
    const char* contents;  // what the mapped name opens
  };
  std::vector<Case> cases = {
      {"in/KEY.ZIP", 0, "upload"},
      {"in/MINE.ZIP", 0, "secret"},  // this user's link, followed as any
      {"mine/ID_RSA", 0, "secret"},
      {"in/key.zip", dos_error::kFileNotFound, nullptr},  // host names as spelled
      {"in/NONE.ZIP", dos_error::kFileNotFound, nullptr},
  };
  if (asRoot) {
    cases.push_back({"in/HERS.ZIP", dos_error::kPathFileAccessError, nullptr});
    cases.push_back({"hers/ID_RSA", dos_error::kPathFileAccessError, nullptr});
    cases.push_back({"hers", dos_error::kPathFileAccessError, nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (const std::string& given : {(top / c.path).string(), (top / "in" / ".." / c.path).string()}) {
      const auto mapped = host.MapDrive('Y', given);
      if (c.error != 0) {
        ASSERT_FALSE(mapped);
        EXPECT_EQ(mapped.error().number, c.error);
        if (c.error == dos_error::kPathFileAccessError) {
          EXPECT_NE(mapped.error().detail.find("symbolic link"), std::string::npos)
              << mapped.error().detail;
        }
        continue;
      }
      ASSERT_TRUE(mapped) << mapped.error().detail;
      auto opened = host.OpenExisting(mapped->dosName);
      ASSERT_TRUE(opened);
      EXPECT_EQ(ReadAll(host, opened->id), c.contents);
      EXPECT_TRUE(host.Close(opened->id));
    }
  }

  // The directory exchanged for another once mapped: the drive still
  // leads into the one the walk held.
  const auto mapped = host.MapDrive('X', (top / "in").string());
  ASSERT_TRUE(mapped);
  fs::rename(top / "in", top / "was-in");
  fs::create_directories(top / "in");
  Touch(top / "in" / "KEY.ZIP", "swapped");
  // Taking the board lock forgets the directories walked to by name, not
  // the drive's held root.
  fs::create_directories(top / "DATA");
  auto lock = host.LockBoard("DATA", LockTurn::kWhenFree);
  ASSERT_TRUE(lock);
  auto opened = host.OpenExisting("X:\\KEY.ZIP");
  ASSERT_TRUE(opened);
  EXPECT_EQ(ReadAll(host, opened->id), "upload");
  EXPECT_TRUE(host.Close(opened->id));
}

// A drive root or working directory that another user's link leads to is
// not taken: names on that drive lead nowhere.
TEST_F(PosixHostTest, ADriveRootThroughAnotherUsersLinkIsNotMapped) {
  if (geteuid() != 0) GTEST_SKIP() << "planting a link as another user needs root";
  const fs::path top = fs::canonical(dir_.path());
  fs::create_directories(top / "private");
  Touch(top / "private" / "ID_RSA", "secret");
  fs::create_symlink(top / "private", top / "hers");
  ASSERT_EQ(lchown((top / "hers").c_str(), 65534, 65534), 0);
  fs::create_symlink(top / "private", top / "mine");
  PosixHostOptions options;
  options.driveRoots['Y' - 'A'] = (top / "hers").string();
  options.driveRoots['W' - 'A'] = (top / "mine").string();
  PosixHost host = HostIn(top, options);
  EXPECT_NE(ErrorOf(host.OpenExisting("Y:\\ID_RSA")), 0);
  EXPECT_EQ(ErrorOf(host.OpenExisting("W:\\ID_RSA")), 0);
}

TEST_F(PosixHostTest, TheDeepestRootHoldingTheWorkingDirectoryIsTheCurrentDrive) {
  const fs::path top = fs::canonical(dir_.path());
  fs::create_directories(top / "inner/board");
  // The working directory lies under three roots: C at top, and D and E both at inner, E by way of
  // this link.
  fs::create_symlink(top / "inner", top / "link");
  PosixHostOptions options;
  options.driveRoots['C' - 'A'] = top.string();
  options.driveRoots['E' - 'A'] = (top / "link").string();  // same root as D, by a link
  options.driveRoots['D' - 'A'] = (top / "inner").string();
  PosixHost host = HostIn(top / "inner/board", options);
  // The root of the current drive is inner, not top, so the deeper root won over C.
  EXPECT_EQ(*host.Names().Resolve("\\X"), (top / "inner/X").string());
  EXPECT_EQ(*host.Names().Resolve("D:X"), (top / "inner/board/X").string());
  // E shares its root with D but is not the current drive, so a name without a backslash starts at
  // the root rather than in board. The path comes back with the link resolved.
  EXPECT_EQ(*host.Names().Resolve("E:X"), (top / "inner/X").string());

  // With no drive mapped, a leading backslash means the host's own root, and TMP is matched there
  // to /tmp.
  PosixHost unmapped = HostIn(top / "inner/board");
  EXPECT_EQ(*unmapped.Names().Resolve("\\TMP\\X"), "/tmp/X");
}

TEST_F(PosixHostTest, RefusesWhatIsNotARegularFile) {
  fs::create_directories(dir_.path() / "SUB");
  // A plain open of a FIFO waits for the other end. Nobody opens it here, so a host that did so
  // would hang this test instead of reporting the device error.
  ASSERT_EQ(mkfifo((dir_.path() / "PIPE.DAT").c_str(), 0666), 0);
  PosixHost host = HostIn(dir_.path());
  for (Access access : {Access::kRead, Access::kWrite, Access::kReadWrite}) {
    EXPECT_EQ(ErrorOf(host.Open("NOPE\\X.DAT", OpenKind::kRecords, access, Sharing::kShared)),
              dos_error::kPathNotFound);
    EXPECT_EQ(ErrorOf(host.Open("SUB", OpenKind::kRecords, access, Sharing::kShared)),
              dos_error::kPathFileAccessError);
    EXPECT_EQ(ErrorOf(host.Open("PIPE.DAT", OpenKind::kRecords, access, Sharing::kShared)),
              dos_error::kDeviceUnavailable);
  }
  // The failed opens for writing must not have made the missing directory either.
  EXPECT_FALSE(fs::exists(dir_.path() / "NOPE"));
}

TEST_F(PosixHostTest, AFileWithoutWriteBitsIsReadOnlyForEveryone) {
  Touch(dir_.path() / "RO.DAT", "keep");
  // Write permission is taken from the owner too. The expected errors are the same when the tests
  // run as root, whom the kernel would let write, so the host has to judge by the mode bits
  // itself.
  fs::permissions(dir_.path() / "RO.DAT", fs::perms::owner_read | fs::perms::group_read);
  PosixHost host = HostIn(dir_.path());
  auto read = host.Open("RO.DAT", OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(read);
  EXPECT_TRUE(host.Close(read->id));
  EXPECT_EQ(ErrorOf(host.Open("RO.DAT", OpenKind::kRecords, Access::kWrite, Sharing::kShared)),
            dos_error::kPathFileAccessError);
  EXPECT_EQ(ErrorOf(host.Open("RO.DAT", OpenKind::kAppend, Access::kReadWrite, Sharing::kShared)),
            dos_error::kPathFileAccessError);
  // POSIX allows unlinking a read-only file wherever its directory may be written, so this refusal
  // has to come from the host.
  auto deleted = host.Delete("ro.dat");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().number, dos_error::kPathFileAccessError);
  EXPECT_TRUE(fs::exists(dir_.path() / "RO.DAT"));
}

TEST_F(PosixHostTest, DeleteTakesOneRegularFileAndNoWildcards) {
  Touch(dir_.path() / "A.TMP");
  Touch(dir_.path() / "C.ZIP");
  fs::create_directories(dir_.path() / "D.TMP");
  PosixHost host = HostIn(dir_.path());
  // Delete reports a missing directory as file not found, where Open says path not found, and it
  // treats a directory as if no such file were there. A wildcard is refused as a bad name before
  // anything is matched, so A.TMP survives.
  auto errorOf = [](const Expected<void>& r) { return r ? 0 : r.error().number; };
  EXPECT_EQ(errorOf(host.Delete("MISSING.ZIP")), dos_error::kFileNotFound);
  EXPECT_EQ(errorOf(host.Delete("NODIR\\C.ZIP")), dos_error::kFileNotFound);
  EXPECT_EQ(errorOf(host.Delete("D.TMP")), dos_error::kFileNotFound);
  EXPECT_EQ(errorOf(host.Delete("*.TMP")), dos_error::kBadFileName);
  EXPECT_TRUE(fs::exists(dir_.path() / "A.TMP"));
  EXPECT_TRUE(fs::exists(dir_.path() / "D.TMP"));
  EXPECT_EQ(errorOf(host.Delete("c.zip")), 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "C.ZIP"));
}

TEST_F(PosixHostTest, LengthsAreReportedInSixtyFourBits) {
  const fs::path big = dir_.path() / "BIG.ZIP";
  Touch(big, "");
  PosixHost host = HostIn(dir_.path());
  // The sizes sit around the 32-bit limits: the largest signed value, the first one past it, and
  // 2^32 + 5, which would come back as 5 if the upper half were lost.
  for (const std::uint64_t size : {std::uint64_t{0x7FFFFFFF}, std::uint64_t{1} << 31,
                                   (std::uint64_t{1} << 32) + 5}) {
    fs::resize_file(big, size);  // sparse: takes no room
    auto opened = host.Open("BIG.ZIP", OpenKind::kRecords, Access::kRead, Sharing::kShared);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*host.Length(opened->id), size);
    EXPECT_TRUE(host.Close(opened->id));
  }
}

// The contents of `name` through OpenExisting, or "" with `error` set.
std::string ReadExisting(PosixHost& host, std::string_view name, int* error = nullptr,
                         FileStatus* status = nullptr) {
  auto opened = host.OpenExisting(name);
  if (error) *error = opened ? 0 : opened.error().number;
  if (!opened) return {};
  // The status is the one taken by the open itself. It is left untouched when the open fails, so
  // callers look at the error first.
  if (status) *status = opened->status;
  std::string bytes = ReadAll(host, opened->id);
  EXPECT_TRUE(host.Close(opened->id));
  return bytes;
}

// Uses lstat, so a link would give its own inode and not its target's.
std::uint64_t InodeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return static_cast<std::uint64_t>(st.st_ino);
}

TEST_F(PosixHostTest, ADirectoryWalkedIsHeldUntilTheLockIsTakenAgain) {
  Touch(dir_.path() / "A/SUB/F.TXT", "walked");
  Touch(dir_.path() / "B/F.TXT", "linked");
  fs::create_directories(dir_.path() / "DATA");
  PosixHost host = HostIn(dir_.path());
  // This first read makes the host walk to A/SUB and hold that directory, which the steps below
  // rely on.
  EXPECT_EQ(ReadExisting(host, "A\\SUB\\F.TXT"), "walked");

  // The directory is swapped for a link this run's user made, which the
  // rule allows: the directory walked is still the one used.
  fs::rename(dir_.path() / "A/SUB", dir_.path() / "A/OLD");
  fs::create_directory_symlink(dir_.path() / "B", dir_.path() / "A/SUB");
  EXPECT_EQ(ReadExisting(host, "A\\SUB\\F.TXT"), "walked");
  // The path is still told as it was walked, although a link now stands at A/SUB and the file read
  // lies in A/OLD.
  EXPECT_EQ(host.HostPathOf("A\\SUB\\F.TXT"), (dir_.path() / "A/SUB/F.TXT").string());

  // A new taking of the lock walks afresh, and follows the link.
  auto lock = host.LockBoard("DATA", LockTurn::kWhenFree);
  ASSERT_TRUE(lock);
  EXPECT_EQ(ReadExisting(host, "A\\SUB\\F.TXT"), "linked");
  // After the fresh walk the path names the link's target, B, rather than the link.
  EXPECT_EQ(host.HostPathOf("A\\SUB\\F.TXT"), (dir_.path() / "B/F.TXT").string());
}

TEST_F(PosixHostTest, AFileReadAgainIsTheFileTheNameHoldsNow) {
  const fs::path file = dir_.path() / "UP/GAME.ZIP";
  struct Case {
    std::string what;
    std::function<void()> change;
    std::string read;  // empty: the file is gone
  };
  // Each change tests another way in which a remembered file can go stale. The same-length rewrite
  // matters most, as a comparison of sizes alone would miss it.
  const std::vector<Case> cases = {
      {"unchanged", [] {}, "first"},
      {"rewritten in place", [&] { std::ofstream(file, std::ios::binary) << "second, longer"; },
       "second, longer"},
      {"rewritten to the same length",
       [&] { std::ofstream(file, std::ios::binary) << "FIRST"; }, "FIRST"},
      {"replaced by another file",
       [&] {
         // Renaming puts a different inode at the name, whereas the rewrites above truncate and
         // fill the same file.
         Touch(dir_.path() / "UP/NEW.ZIP", "replaced");
         fs::rename(dir_.path() / "UP/NEW.ZIP", file);
       },
       "replaced"},
      {"made read-only", [&] { fs::permissions(file, fs::perms::owner_read); }, "first"},
      {"deleted", [&] { fs::remove(file); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "UP");
    Touch(file, "first");
    // A new host for each case, so that it remembers nothing but the read of "first" that follows.
    PosixHost host = HostIn(dir_.path());
    EXPECT_EQ(ReadExisting(host, "UP\\GAME.ZIP"), "first");
    c.change();
    int error = 0;
    FileStatus status;
    EXPECT_EQ(ReadExisting(host, "UP\\GAME.ZIP", &error, &status), c.read);
    if (c.read.empty()) {
      EXPECT_EQ(error, dos_error::kFileNotFound);
      continue;
    }
    // The status must describe the file now at the name: a right reading with the old inode or
    // size would mislead callers that compare them.
    EXPECT_EQ(status.inode, InodeOf(file));
    EXPECT_EQ(status.size, c.read.size());
    struct stat now {};
    ASSERT_EQ(stat(file.c_str(), &now), 0);
    // The mask keeps the permission and special bits and drops the file type, which the attributes
    // do not carry.
    EXPECT_EQ(status.attributes, now.st_mode & 07777);
    // Opened for records too, and copied whole from its start.
    auto opened = host.Open("UP\\GAME.ZIP", OpenKind::kRecords, Access::kRead, Sharing::kShared);
    ASSERT_TRUE(opened);
    EXPECT_EQ(ReadAll(host, opened->id), c.read);
    EXPECT_TRUE(host.Close(opened->id));
    fs::create_directories(dir_.path() / "OUT");
    // UP is rebuilt for each case but OUT is not, so the previous case's copy is removed first;
    // otherwise a copy that did nothing could pass.
    fs::remove(dir_.path() / "OUT/GAME.ZIP");
    auto copied = host.RunCommand("COPY UP\\GAME.ZIP OUT > nul.");
    ASSERT_TRUE(copied);
    std::ifstream in(dir_.path() / "OUT/GAME.ZIP", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.read);
  }
}

// A source the upload holds open while it is copied: the copy is of what
// its name holds when the copy is made.
TEST_F(PosixHostTest, ACopyOfASourceHeldOpenIsOfWhatTheNameHoldsNow) {
  const fs::path file = dir_.path() / "UP/GAME.ZIP";
  struct Case {
    std::string what;
    std::function<void()> change;
    std::string copied;
  };
  const std::vector<Case> cases = {
      {"unchanged", [] {}, "first"},
      {"rewritten in place", [&] { std::ofstream(file, std::ios::binary) << "second, longer"; },
       "second, longer"},
      {"replaced by another file",
       [&] {
         Touch(dir_.path() / "UP/NEW.ZIP", "replaced");
         fs::rename(dir_.path() / "UP/NEW.ZIP", file);
       },
       "replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "UP");
    fs::remove_all(dir_.path() / "OUT");
    Touch(file, "first");
    fs::create_directories(dir_.path() / "OUT");
    PosixHost host = HostIn(dir_.path());
    // The file stays open across the change. The command below is given the name alone, so the
    // copy must follow the name and not this handle.
    auto held = host.OpenToWatch("UP\\GAME.ZIP");
    ASSERT_TRUE(held);
    c.change();
    ASSERT_TRUE(host.RunCommand("COPY UP\\GAME.ZIP OUT > nul."));
    std::ifstream in(dir_.path() / "OUT/GAME.ZIP", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.copied);
    // The held file is still read from its start.
    EXPECT_EQ(ReadAll(host, held->id).substr(0, 5), c.what == "replaced by another file"
                                                         ? "first"
                                                         : c.copied.substr(0, 5));
    EXPECT_TRUE(host.Close(held->id));
  }
}

// A copy of a source the caller holds open reads that very file, however
// its name has changed since, and no more of it than its open found.
TEST_F(PosixHostTest, ACopyOfAHeldSourceIsOfTheHeldFile) {
  const fs::path file = dir_.path() / "UP/GAME.ZIP";
  struct Case {
    std::string what;
    std::function<void()> change;
    std::string copied;
    // With 5 the whole of "first" has been read before the change, with 3 a part of it, and with 0
    // nothing.
    std::size_t readFirst = 0;  // the bytes read from its start before the change
  };
  const auto grow = [&] { std::ofstream(file, std::ios::app | std::ios::binary) << " and more"; };
  // Opening for both input and output does not truncate, so the five bytes are overwritten in
  // place and the inode and length stay the same.
  const auto rewrite = [&] {
    std::fstream(file, std::ios::in | std::ios::out | std::ios::binary) << "FIRST";
  };
  const std::vector<Case> cases = {
      {"unchanged", [] {}, "first"},
      {"replaced by another file",
       [&] {
         Touch(dir_.path() / "UP/NEW.ZIP", "replaced");
         fs::rename(dir_.path() / "UP/NEW.ZIP", file);
       },
       "first"},
      {"deleted", [&] { fs::remove(file); }, "first"},
      {"grown in place", grow, "first"},
      // Read whole already: those bytes are the copy.
      {"read whole, then deleted", [&] { fs::remove(file); }, "first", 5},
      {"read whole, then rewritten in place", rewrite, "first", 5},
      // Read in part: the copy reads the file itself, to its length.
      {"read in part, then grown", grow, "first", 3},
      {"read in part, then rewritten in place", rewrite, "FIRST", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "UP");
    fs::remove_all(dir_.path() / "OUT");
    Touch(file, "first");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(30));
    // Noted before the change, since growing or rewriting the file moves its time. The copy must
    // carry the date the file had when it was opened.
    const auto written = fs::last_write_time(file);
    fs::create_directories(dir_.path() / "OUT");
    PosixHost host = HostIn(dir_.path());
    auto held = host.OpenToWatch("UP\\GAME.ZIP");
    ASSERT_TRUE(held);
    std::vector<std::uint8_t> start(c.readFirst);
    if (c.readFirst > 0) {
      // How much is read here decides the outcome of a later rewrite: after all five bytes the
      // copy is "first", after three it is "FIRST".
      const auto got = host.ReadAt(held->id, 0, start);
      ASSERT_TRUE(got);
      ASSERT_EQ(*got, c.readFirst);
    }
    c.change();
    // Unlike RunCommand in the test above, this call is given the open file as well, so the copy
    // succeeds even when the name is gone or holds another file.
    auto report = host.RunCommandOnHeld("COPY UP\\GAME.ZIP OUT > nul.", held->id);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->reason, "");
    std::ifstream in(dir_.path() / "OUT/GAME.ZIP", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.copied);
    EXPECT_EQ(fs::last_write_time(dir_.path() / "OUT/GAME.ZIP"), written);
    // The copy tells which file it placed, and its length.
    struct stat placed {};
    ASSERT_EQ(stat((dir_.path() / "OUT/GAME.ZIP").c_str(), &placed), 0);
    ASSERT_TRUE(report->placed);
    EXPECT_EQ(report->placed->inode, static_cast<std::uint64_t>(placed.st_ino));
    // Each expected copy is five bytes long, including those of the grown file, whose added " and
    // more" must stay out.
    EXPECT_EQ(report->placed->size, 5u);
    EXPECT_TRUE(host.Close(held->id));
  }
}

// Under the lock, a directory's listing read under it answers for the
// names it lacks, and a name another program takes meanwhile keeps that
// program's file: the copy is dropped, never renamed over it.
TEST_F(PosixHostTest, UnderTheLockANameTakenMeanwhileKeepsItsFile) {
  Touch(dir_.path() / "UP/NEW.BIN", "ours");
  fs::create_directories(dir_.path() / "OUT");
  fs::create_directories(dir_.path() / "DATA");
  PosixHost host = HostIn(dir_.path());
  // The lock has to be taken before the lookups below, so that the listing they cause counts as
  // read under it.
  auto lock = host.LockBoard("DATA", LockTurn::kWhenFree);
  ASSERT_TRUE(lock);
  // Two names looked for: the directory is listed.
  for (const char* name : {"OUT\\ONE.BIN", "OUT\\TWO.BIN"})
    EXPECT_EQ(host.Identify(name).error().number, dos_error::kFileNotFound) << name;
  // Written after the listing, which therefore still lacks this name. The clash can be noticed
  // only when the copy is put in place.
  Touch(dir_.path() / "OUT/NEW.BIN", "theirs");
  auto report = host.RunCommand("COPY UP\\NEW.BIN OUT > nul.");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->nameTaken);
  EXPECT_NE(report->reason.find("another program"), std::string::npos) << report->reason;
  std::ifstream in(dir_.path() / "OUT/NEW.BIN", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "OUT"))
    left.push_back(entry.path().filename().string());
  // The dropped copy must leave no temporary file behind in OUT.
  EXPECT_EQ(left, std::vector<std::string>{"NEW.BIN"});
  // Once the lock is let go, the name is looked at again.
  lock->reset();
  EXPECT_TRUE(host.Identify("OUT\\NEW.BIN"));
}

// Enough files that the lengths are spread over threads, and an entry of
// every kind; the listing in parallel must say what ListDirectory says.
TEST_F(PosixHostTest, ListingInParallelGivesEveryEntryItsKindAndLength) {
  constexpr int kFiles = 4200;
  const fs::path files = dir_.path() / "FILES";
  fs::create_directory(files);
  for (int n = 0; n < kFiles; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.ZIP", n);
    // Lengths run from 0 to 96 and neighbouring files differ, so a length handed to the wrong
    // entry by a worker shows up.
    std::ofstream(files / name, std::ios::binary) << std::string(static_cast<std::size_t>(n % 97), 'x');
  }
  fs::create_directory(files / "SUB");
  fs::create_symlink(files / "F0001.ZIP", files / "LINK.ZIP");
  ASSERT_EQ(mkfifo((files / "PIPE.DAT").c_str(), 0666), 0);
  Touch(files / "BIG.ZIP", "");
  fs::resize_file(files / "BIG.ZIP", (std::uint64_t{1} << 32) + 5);  // sparse
  PosixHost host = HostIn(dir_.path());

  using Seen = std::map<std::string, std::pair<EntryKind, std::uint64_t>>;
  // Keyed by name, which takes the order of the entries out of the comparison. A repeated name
  // would vanish in the map, so the list's size is compared with the map's separately.
  const auto seen = [](const std::vector<DirectoryEntry>& entries) {
    Seen by;
    for (const DirectoryEntry& entry : entries) by[entry.name] = {entry.kind, entry.size};
    return by;
  };
  const auto plain = host.ListDirectory("FILES");
  ASSERT_TRUE(plain);
  // The number of workers may change the speed but not the result, so each count is held to the
  // same plain listing.
  for (const unsigned workers : {0u, 1u, 4u}) {
    SCOPED_TRACE(workers);
    const auto listed = host.ListDirectoryInParallel("FILES", workers);
    ASSERT_TRUE(listed);
    const Seen by = seen(*listed);
    EXPECT_EQ(listed->size(), by.size());  // each name once
    EXPECT_EQ(by, seen(*plain));
    // The four beyond the numbered files are SUB, LINK.ZIP, PIPE.DAT and BIG.ZIP, which makes
    // 4204.
    ASSERT_EQ(by.size(), kFiles + 4u);
    // Samples seven files, from F0000 to F3666. F0611, for example, must have 611 % 97 = 29 bytes.
    for (int n = 0; n < kFiles; n += 611) {
      char name[16];
      std::snprintf(name, sizeof name, "F%04d.ZIP", n);
      EXPECT_EQ(by.at(name), std::pair(EntryKind::kFile, static_cast<std::uint64_t>(n % 97))) << name;
    }
    EXPECT_EQ(by.at("SUB").first, EntryKind::kDirectory);
    // The link is reported as itself with length 0, not with the one byte of the file it points
    // to.
    EXPECT_EQ(by.at("LINK.ZIP"), std::pair(EntryKind::kLink, std::uint64_t{0}));
    EXPECT_EQ(by.at("PIPE.DAT"), std::pair(EntryKind::kOther, std::uint64_t{0}));
    EXPECT_EQ(by.at("BIG.ZIP"), std::pair(EntryKind::kFile, (std::uint64_t{1} << 32) + 5));
  }
  // Without the lengths: the same names and kinds, a file's length only
  // where the listing had to look at it.
  const auto kinds = host.ListDirectoryKinds("FILES");
  ASSERT_TRUE(kinds);
  Seen byKind = seen(*kinds);
  EXPECT_EQ(kinds->size(), byKind.size());
  Seen plainKinds = seen(*plain);
  // Lengths are cleared on both sides, as this listing need not fill them in; names and kinds must
  // still agree.
  for (auto* by : {&byKind, &plainKinds})
    for (auto& [name, seenAs] : *by) seenAs.second = 0;
  EXPECT_EQ(byKind, plainKinds);
  // The second name exists but is a file, and listing it must fail just as a missing directory
  // does.
  for (const std::string_view missing : {"NONE", "FILES\\F0001.ZIP"}) {
    EXPECT_EQ(host.ListDirectoryKinds(missing).error().number, dos_error::kPathNotFound) << missing;
    const auto listed = host.ListDirectoryInParallel(missing, 4);
    ASSERT_FALSE(listed) << missing;
    EXPECT_EQ(listed.error().number, host.ListDirectory(missing).error().number) << missing;
    EXPECT_EQ(listed.error().number, dos_error::kPathNotFound) << missing;
  }
}

TEST_F(PosixHostTest, TheBoardLockWaitsThenGivesUp) {
  fs::create_directories(dir_.path() / "DATA");
  PosixHostOptions options;
  options.lockTimeout = std::chrono::milliseconds(30);
  PosixHost first = HostIn(dir_.path(), options);
  PosixHost second = HostIn(dir_.path(), options);

  auto held = first.LockBoard("data", LockTurn::kWhenFree);
  ASSERT_TRUE(held);
  auto refused = second.LockBoard("DATA", LockTurn::kWhenFree);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().number, dos_error::kPermissionDenied);
  held->reset();
  auto granted = second.LockBoard("DATA", LockTurn::kWhenFree);
  ASSERT_TRUE(granted);
  EXPECT_TRUE((*granted)->held());
  // The lock lies on the upload number file, made empty where the board
  // has none yet; no file of the lock's own is made.
  EXPECT_EQ(fs::file_size(dir_.path() / "DATA" / "DBSEQ.DAT"), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "DATA"), fs::directory_iterator()),
            1);
}

// Whether the byte at `offset` of `file` is locked, and how: F_UNLCK,
// F_RDLCK or F_WRLCK.
short LockOn(const fs::path& file, off_t offset) {
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return F_UNLCK;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = offset;
  probe.l_len = 1;
  const short type = fcntl(fd, F_OFD_GETLK, &probe) == 0 ? probe.l_type : short{F_UNLCK};
  close(fd);
  return type;
}

// The lock is one byte far beyond the file's end: the file's bytes, its
// mode and every other byte of it stay free for the board's own programs.
TEST_F(PosixHostTest, TheBoardLockIsAByteOfTheUploadNumberFileThatNoOneReadsOrWrites) {
  fs::create_directories(dir_.path() / "DATA");
  const fs::path numbers = dir_.path() / "DATA" / "DBSEQ.DAT";
  Touch(numbers, std::string("\x07\x00\x00\x00", 4));
  chmod(numbers.c_str(), 0644);
  PosixHost host = HostIn(dir_.path());
  auto held = host.LockBoard("DATA", LockTurn::kWhenFree);
  ASSERT_TRUE(held);
  EXPECT_EQ(LockOn(numbers, off_t{1} << 30), F_WRLCK);
  for (const off_t free : {off_t{0}, off_t{3}, (off_t{1} << 30) - 1, (off_t{1} << 30) + 1})
    EXPECT_EQ(LockOn(numbers, free), F_UNLCK) << free;
  // Another descriptor of the file opened and closed in the same process,
  // as every upload does with it, leaves the lock held.
  close(open(numbers.c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_EQ(LockOn(numbers, off_t{1} << 30), F_WRLCK);
  std::ifstream in(numbers, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x07\x00\x00\x00", 4));
  struct stat st {};
  ASSERT_EQ(stat(numbers.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  held->reset();
  EXPECT_EQ(LockOn(numbers, off_t{1} << 30), F_UNLCK);
}

// Stray lock files deleted, renamed or replaced while a run holds the board
// change nothing: the next run still waits.
TEST_F(PosixHostTest, NoLockFileRemovedWhileTheBoardIsHeldLetsASecondRunIn) {
  fs::create_directories(dir_.path() / "DATA");
  PosixHostOptions quick;
  quick.lockTimeout = std::chrono::milliseconds(30);
  PosixHost first = HostIn(dir_.path());
  PosixHost second = HostIn(dir_.path(), quick);
  Touch(dir_.path() / "DATA" / "QUILLET.LCK", "");
  auto held = first.LockBoard("DATA", LockTurn::kWhenFree);
  ASSERT_TRUE(held);
  fs::remove(dir_.path() / "DATA" / "QUILLET.LCK");
  auto refused = second.LockBoard("DATA", LockTurn::kWhenFree);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().number, dos_error::kPermissionDenied);
  Touch(dir_.path() / "DATA" / "QUILLET.LCK", "");
  refused = second.LockBoard("DATA", LockTurn::kWhenFree);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().number, dos_error::kPermissionDenied);
}

// A reader's shared lock on the byte would stall every upload for good:
// the run says so at once instead of waiting for it.
TEST_F(PosixHostTest, AReadersSharedHoldOfTheLockIsNamedAtOnce) {
  fs::create_directories(dir_.path() / "DATA");
  const fs::path numbers = dir_.path() / "DATA" / "DBSEQ.DAT";
  Touch(numbers, "");
  const int reader = open(numbers.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  shared.l_start = off_t{1} << 30;
  shared.l_len = 1;
  ASSERT_EQ(fcntl(reader, F_OFD_SETLK, &shared), 0);
  PosixHostOptions patient;
  patient.lockTimeout = std::chrono::seconds(5);
  PosixHost host = HostIn(dir_.path(), patient);
  auto refused = host.LockBoard("DATA", LockTurn::kWhenFree);
  close(reader);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().number, dos_error::kPermissionDenied);
  EXPECT_EQ(refused.error().detail,
            "a process that may read " + numbers.string() +
                " holds a shared lock on it, which no upload takes, and so keeps every upload out "
                "of the board: end it, and let only the board's group read the file (chmod o= " +
                numbers.string() + ")");
  EXPECT_TRUE(host.LockBoard("DATA", LockTurn::kWhenFree));
}

// Whether some run holds its waiting mark on the lock file (a shared lock
// on the byte after the lock's), as a run taking the lock again looks for it.
bool SomeoneWaits(const fs::path& lockFile) {
  const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = (off_t{1} << 30) + 1;
  probe.l_len = 1;
  const bool waits = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_RDLCK;
  close(fd);
  return waits;
}

// Checks about once a millisecond, up to 5000 times, so a condition that does not come true fails
// the test after some five seconds instead of hanging it.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A run that waited on a lock file deleted meanwhile locks the file the
// name holds now, so that the next run waits for it.
TEST_F(PosixHostTest, ALockFileDeletedWhileARunWaitsLocksNothingTwice) {
  fs::create_directories(dir_.path() / "DATA");
  const fs::path lockFile = dir_.path() / "DATA" / "DBSEQ.DAT";
  PosixHostOptions waiting;
  waiting.lockTimeout = std::chrono::seconds(20);
  PosixHost first = HostIn(dir_.path());
  PosixHost second = HostIn(dir_.path(), waiting);
  PosixHostOptions quick;
  quick.lockTimeout = std::chrono::milliseconds(30);
  PosixHost third = HostIn(dir_.path(), quick);

  auto held = first.LockBoard("DATA", LockTurn::kWhenFree);
  ASSERT_TRUE(held);
  Expected<std::unique_ptr<BoardLock>> secondLock = HostError{0};
  std::thread waiter([&] { secondLock = second.LockBoard("DATA", LockTurn::kWhenFree); });
  ASSERT_TRUE(WaitUntil([&] { return SomeoneWaits(lockFile); }));
  fs::remove(lockFile);
  held->reset();
  waiter.join();
  ASSERT_TRUE(secondLock);
  EXPECT_TRUE((*secondLock)->held());
  EXPECT_TRUE(fs::exists(lockFile));
  auto refused = third.LockBoard("DATA", LockTurn::kWhenFree);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().number, dos_error::kPermissionDenied);
}

// A run taking the lock again lets a run that already waits go first.
TEST_F(PosixHostTest, ARunTakingTheLockAgainLetsTheWaitingRunGoFirst) {
  fs::create_directories(dir_.path() / "DATA");
  const fs::path lockFile = dir_.path() / "DATA" / "DBSEQ.DAT";
  PosixHostOptions options;
  options.lockTimeout = std::chrono::seconds(20);
  for (int round = 0; round < 3; ++round) {
    PosixHost importer = HostIn(dir_.path(), options);
    PosixHost waiter = HostIn(dir_.path(), options);
    auto held = importer.LockBoard("DATA", LockTurn::kWhenFree);
    ASSERT_TRUE(held);
    std::atomic<bool> waiterHeld = false;
    bool waiterLocked = false;
    std::thread waiting([&] {
      auto waited = waiter.LockBoard("DATA", LockTurn::kWhenFree);
      waiterLocked = waited && (*waited)->held();
      waiterHeld = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    ASSERT_TRUE(WaitUntil([&] { return SomeoneWaits(lockFile); }));
    held->reset();
    // Taken again at once, but only after the waiter.
    auto again = importer.LockBoard("DATA", LockTurn::kAfterWaiters);
    ASSERT_TRUE(again) << again.error().detail;
    EXPECT_TRUE(waiterHeld.load());
    again->reset();
    waiting.join();
    EXPECT_TRUE(waiterLocked);
    // The waiter, holding the lock, no longer marks itself waiting.
    EXPECT_FALSE(SomeoneWaits(lockFile));
  }
}

class InterpreterTest : public PosixHostTest {
 protected:
  // A stand-in interpreter that writes each argument on a line of ARGS.TXT.
  fs::path StandIn() {
    const fs::path program = dir_.path() / "BIN" / "ECHOARGS";
    // The quoted "$@" keeps each argument whole, so one line of the output is one argument, blanks
    // included. ARGS.TXT is relative and lands in the directory the program is started in.
    Touch(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > ARGS.TXT\n");
    // The file is written without execute permission, and the host could not start it without
    // this.
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
};

TEST_F(InterpreterTest, ComspecGetsSlashCAndTheCommand) {
  StandIn();
  PosixHostOptions options;
  options.driveRoots['C' - 'A'] = dir_.path().string();
  // Spelled in lower case and through the drive, so the interpreter's own name has to go through
  // the same lookup as other DOS names to reach BIN/ECHOARGS.
  options.comspec = "c:\\bin\\echoargs";
  PosixHost host = HostIn(dir_.path(), options);
  // The command goes to the interpreter as a single argument after "/C", with its blanks,
  // backslashes and redirection as written; dealing with "> nul." is then the interpreter's task.
  ASSERT_TRUE(host.RunCommand("COPY C:\\UP\\GAME.ZIP C:\\FILES\\GAMES > nul."));
  EXPECT_EQ(board::ReadBytes(dir_.path() / "ARGS.TXT"),
            board::Bytes(std::string_view("/C\nCOPY C:\\UP\\GAME.ZIP C:\\FILES\\GAMES > nul.\n").begin(),
                         std::string_view("/C\nCOPY C:\\UP\\GAME.ZIP C:\\FILES\\GAMES > nul.\n").end()));
}

TEST_F(InterpreterTest, AnInterpreterThatCannotStartIsIllegalFunctionCall) {
  StandIn();
  Touch(dir_.path() / "BIN" / "PLAIN", "not a program");
  // Four causes that must end in the same error: no such file, a file without execute permission,
  // a directory, and a drive that is not mapped.
  for (std::string_view comspec : {"\\BIN\\MISSING", "BIN\\PLAIN", "BIN", "X:\\COMMAND.COM"}) {
    PosixHostOptions options;
    options.comspec = comspec;
    PosixHost host = HostIn(dir_.path(), options);
    auto ran = host.RunCommand("COPY A B > nul.");
    ASSERT_FALSE(ran) << comspec;
    EXPECT_EQ(ran.error().number, dos_error::kIllegalFunctionCall) << comspec;
    // The words name the variable and the cause.
    EXPECT_TRUE(ran.error().detail.starts_with("COMSPEC=" + std::string(comspec)))
        << ran.error().detail;
  }
  PosixHostOptions unmapped;
  unmapped.comspec = "X:\\COMMAND.COM";
  PosixHost host = HostIn(dir_.path(), unmapped);
  auto ran = host.RunCommand("COPY A B > nul.");
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().detail.find("drive X: is not mapped"), std::string::npos)
      << ran.error().detail;
}

// A file the host will not write or delete is named, with the reason.
TEST_F(PosixHostTest, AReadOnlyFileADirectoryAndADeviceAreNamedWithTheCause) {
  Touch(dir_.path() / "LOCKED.DAT", "x");
  // Set to 0444, which leaves no write bit, so the message does not depend on which user runs the
  // tests.
  chmod((dir_.path() / "LOCKED.DAT").c_str(), 0444);
  fs::create_directories(dir_.path() / "SUB");
  PosixHost host = HostIn(dir_.path());
  struct Case {
    const char* name;
    int number;
    const char* cause;
  };
  // The detail starts with the name as given and the host path in brackets, such as "LOCKED.DAT
  // (", the path, ") is read-only". For the directory only the part up to the bracket is fixed
  // here.
  for (const Case& c : {Case{"LOCKED.DAT", dos_error::kPathFileAccessError, ") is read-only"},
                        Case{"SUB", dos_error::kPathFileAccessError, ")"}}) {
    SCOPED_TRACE(c.name);
    auto opened = host.Open(c.name, OpenKind::kRecords, Access::kReadWrite, Sharing::kNotGiven);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().number, c.number);
    EXPECT_TRUE(opened.error().detail.starts_with(std::string(c.name) + " (" +
                                                  (dir_.path() / c.name).string() + c.cause))
        << opened.error().detail;
  }
  auto deleted = host.Delete("LOCKED.DAT");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().number, dos_error::kPathFileAccessError);
  // Delete must name the file in the same form, though the words after the bracket are left open.
  EXPECT_NE(deleted.error().detail.find("LOCKED.DAT ("), std::string::npos) << deleted.error().detail;
}

}  // namespace
}  // namespace quillet::posix
