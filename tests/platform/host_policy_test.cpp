// The policy both hosts share, over fake primitives: the words for a
// failure, the upload directories, the board lock's wait and the
// temporary file beside a target.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>
#include <string>

#include "platform/ascii.h"
#include "platform/board_lock.h"
#include "platform/failure_text.h"
#include "platform/open_files.h"
#include "platform/placement_options.h"
#include "platform/progress_line.h"
#include "platform/temporary_file.h"
#include "platform/upload_directories.h"

namespace quillet {
namespace {

// A host of slash-separated paths where only `existing` are there.
struct FakePaths {
  // Paths are looked up exactly as spelled, and a listed path does not imply its parents: "/board"
  // has to be listed beside "/board/files".
  std::set<std::string> existing;
  // Parent("/") is "/" again, so a climb towards the root needs this answer to know where it ends.
  bool IsTop(const std::string& path) const { return path == "/"; }
  std::string Parent(const std::string& path) const {
    const auto cut = path.find_last_of('/');
    // A cut at 0 keeps the slash: "/gone" has the parent "/", not an empty string. "/board/x" is
    // cut to "/board".
    return cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
  }
  bool Exists(const std::string& path) const { return existing.contains(path); }
  // The brackets show in an expected message which text went through Shown; a host path put in raw
  // would fail the comparison.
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
  // The reason "Refused" is handed over in every row, but may show only in the row whose failure
  // is not a missing file.
  for (const Case& c : cases)
    EXPECT_EQ(DescribeFailure(c.name, std::string(c.path), c.missing, "Refused", paths), c.expected)
        << c.name;
}

// Blanks go from the ends of an entry only, so "C:\MY UP" keeps its inner one. An entry of nothing
// but a blank, as in ";; ;", counts as empty and is dropped.
TEST(UploadDirectories, ListIsSplitAtSemicolonsTrimmedAndEmptyEntriesSkipped) {
  const std::pair<const char*, std::vector<std::string_view>> cases[] = {
      {"", {}},
      {"C:\\UP", {"C:\\UP"}},
      {" C:\\UP ; D:\\IN;", {"C:\\UP", "D:\\IN"}},
      {";; ;C:\\UP;;", {"C:\\UP"}},
      {"C:\\MY UP;D:\\", {"C:\\MY UP", "D:\\"}},
  };
  for (const auto& [list, expected] : cases) EXPECT_EQ(UploadDirectoryEntries(list), expected) << list;
}

// A string shorter than n is compared by what it has, so it does not match a prefix of n
// characters and nothing is read past its end.
bool Exact(const std::string& a, const std::string& b, std::size_t n) { return a.compare(0, n, b, 0, n) == 0; }
// Takes the same parameters as Exact, so that the test below can pass either one as the
// comparison.
bool AnyCase(const std::string& a, const std::string& b, std::size_t n) {
  return ascii::UpperCased(a.substr(0, n)) == ascii::UpperCased(b.substr(0, n));
}

// A matching prefix is not enough: "/upload/a.zip" begins with "/up", but its next character is
// "l" and not the separator. An allowed directory that ends in the separator, such as "/up/" or
// "/", needs no second one. An empty path on either side is never below.
TEST(UploadDirectories, SourceMustLieStrictlyBelowTheAllowedDirectory) {
  struct Case {
    const char* real;
    const char* allowed;
    bool ignoreCase;
    bool below;
  };
  const Case cases[] = {
      {"/up/a.zip", "/up", false, true},
      {"/up/deep/a.zip", "/up/", false, true},
      {"/a.zip", "/", false, true},
      {"/up", "/up", false, false},          // the directory itself
      {"/upload/a.zip", "/up", false, false},  // a longer name, not below
      {"/UP/a.zip", "/up", false, false},
      {"/UP/a.zip", "/up", true, true},
      {"/other/a.zip", "/up", true, false},
      {"", "/up", false, false},  // the source has no real path
      {"/up/a.zip", "", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LiesBelow(std::string(c.real), std::string(c.allowed), '/', c.ignoreCase ? AnyCase : Exact),
              c.below)
        << c.real << " below " << c.allowed;
}

// DOS names lead to paths through a table; real paths through another.
struct FakeUploadPaths {
  static constexpr char kSeparator = '/';
  // From a DOS name to its host path; a name not listed here is a bad one.
  std::map<std::string, std::string> named;
  // From a host path to where it really leads, links followed.
  std::map<std::string, std::string> real;
  Expected<std::string> PathOf(std::string_view name) const {
    const auto found = named.find(std::string(name));
    if (found == named.end()) return HostError{dos_error::kBadFileName};
    return found->second;
  }
  // An empty string stands for a path that cannot be resolved. LiesBelow takes an empty path as
  // below nothing, so such a source is refused and not let through by its unresolved name.
  std::string RealPathOf(const std::string& path) const {
    const auto found = real.find(path);
    return found == real.end() ? std::string() : found->second;
  }
  bool SamePrefix(const std::string& a, const std::string& b, std::size_t n) const { return Exact(a, b, n); }
  // The words "real" and "path" differ so that the expected details tell which of the two paths a
  // message showed: GONE\A.ZIP has no real path and must be shown by the other.
  std::string Shown(const std::string& path) const { return "real " + path; }
  std::string ShownUnresolved(const std::string& path) const { return "path " + path; }
};

// Both sides are compared by their real paths. UP\A.ZIP leads to /board/up/a.zip and on to
// /disk/up/a.zip, which is below /disk/up, the real path of the entry UP. LINK\A.ZIP ends at
// /disk/elsewhere/a.zip, below neither /disk/up nor /disk/in, and is refused.
TEST(UploadDirectories, AdmitsOnlySourcesBelowAListedDirectoryAndSaysWhy) {
  const FakeUploadPaths paths{
      {{"UP\\A.ZIP", "/board/up/a.zip"}, {"UP", "/board/up"}, {"LINK\\A.ZIP", "/board/link/a.zip"},
       {"GONE\\A.ZIP", "/gone/a.zip"}, {"IN", "/board/in"}},
      {{"/board/up/a.zip", "/disk/up/a.zip"}, {"/board/up", "/disk/up"},
       {"/board/link/a.zip", "/disk/elsewhere/a.zip"}, {"/board/in", "/disk/in"}}};
  // BAD leads to no path, yet it must not spoil the entries after it. The odd blanks and the empty
  // entry are there because a refusal quotes the list as it was given, not as it was split.
  const std::string list = "BAD; UP ;;IN";
  struct Case {
    const char* name;
    int number;  // 0: admitted
    const char* detail;
  };
  const Case cases[] = {
      {"UP\\A.ZIP", 0, ""},
      // Where a link leads decides, not the name.
      {"LINK\\A.ZIP", dos_error::kPathFileAccessError,
       "LINK\\A.ZIP (real /disk/elsewhere/a.zip) lies outside the upload directories; "
       "QUILLET_UPLOAD_DIRS allows only BAD; UP ;;IN"},
      {"GONE\\A.ZIP", dos_error::kPathFileAccessError,
       "GONE\\A.ZIP (path /gone/a.zip) lies outside the upload directories; "
       "QUILLET_UPLOAD_DIRS allows only BAD; UP ;;IN"},
      // A bad name is the name's own error.
      {"NOWHERE", dos_error::kBadFileName, ""},
  };
  for (const Case& c : cases) {
    // The 13 is the host code that a refusal for lying outside the directories has to carry. A bad
    // name keeps the error that PathOf gave, so the code is checked below for the first kind
    // alone.
    const auto admitted = AdmitUploadSource(c.name, list, 13, paths);
    if (c.number == 0) {
      EXPECT_TRUE(admitted) << c.name;
      continue;
    }
    // The checks below read error(), which is there only when the source was refused; hence an
    // assertion that leaves the test.
    ASSERT_FALSE(admitted) << c.name;
    EXPECT_EQ(admitted.error().number, c.number) << c.name;
    EXPECT_EQ(admitted.error().detail, c.detail) << c.name;
    if (c.number == dos_error::kPathFileAccessError) {
      EXPECT_EQ(admitted.error().hostCode, 13);
    }
  }
  // No list: every source is taken, even one that cannot be named.
  EXPECT_TRUE(AdmitUploadSource("NOWHERE", "", 13, paths));
}

// A lock that is busy `busy` times, then answers `last`; time passes only
// in the pauses between tries.
struct FakeLock {
  // By default the lock is free and taken at the first try.
  explicit FakeLock(int busyTries = 0, LockTry answer = LockTry::kTaken)
      : busy(busyTries), last(std::move(answer)) {}
  int busy;
  // Given at each try after the busy ones, however many follow.
  LockTry last;
  int tries = 0;
  int interruptionChecks = 0;
  std::vector<std::chrono::milliseconds> pauses;
  // Moved on by the sleep callback alone, so a wait of ten minutes costs no real time and the time
  // at which it ends can be computed.
  std::chrono::steady_clock::time_point clock{};
  std::string written;

  // The callbacks hold a pointer to this object, so it must outlive the LockWait it returns and
  // stay where it is. A test may replace single callbacks before the wait starts.
  LockWait Wait(std::chrono::milliseconds timeout) {
    LockWait wait;
    wait.tryOnce = [this]() -> LockTry {
      ++tries;
      // With busy at 2, tries 1 and 2 are answered busy and try 3 gets `last`. The 11 is the host
      // code that a wait which gives up must hand on.
      return tries <= busy ? LockTry{LockTry::kBusy, 11} : last;
    };
    wait.endIfInterrupted = [this] { ++interruptionChecks; };
    // The fixed text shows that an error's detail came through this callback.
    wait.explain = [](int error) { return HostError{dos_error::kPathFileAccessError, error, "explained"}; };
    wait.shownPath = "/board/QUILLET.LCK";
    wait.timeout = timeout;
    wait.writeError = [this](std::string_view bytes) { written += bytes; };
    wait.watched = true;
    // Without a delay the line may be drawn from the first busy try on, so text missing from
    // `written` means that none was drawn, not that it came too late.
    wait.progressAfter = std::chrono::milliseconds(0);
    wait.now = [this] { return clock; };
    wait.sleep = [this](std::chrono::milliseconds pause) {
      pauses.push_back(pause);
      clock += pause;
    };
    return wait;
  }
};

using std::chrono::milliseconds;

// Nine busy tries bring nine pauses: doubling from 1 to 32 ms, then 50 where doubling would give
// 64. They add up to 213 ms, far below the timeout, so the tenth try takes the lock.
TEST(BoardLockWait, TriesUntilTakenPausingTwiceAsLongUpTo50Ms) {
  FakeLock lock(9);
  const auto waited = WaitForBoardLock(lock.Wait(std::chrono::minutes(10)));
  ASSERT_TRUE(waited);
  EXPECT_TRUE(waited->held);
  EXPECT_EQ(lock.tries, 10);
  EXPECT_EQ(lock.interruptionChecks, 9);  // after every try that failed
  const std::vector<milliseconds> expected = {milliseconds(1),  milliseconds(2),  milliseconds(4),
                                              milliseconds(8),  milliseconds(16), milliseconds(32),
                                              milliseconds(50), milliseconds(50), milliseconds(50)};
  EXPECT_EQ(lock.pauses, expected);
  EXPECT_NE(lock.written.find("waiting for another upload to finish..."), std::string::npos);
  // The line is cleared once the wait is over.
  EXPECT_TRUE(lock.written.ends_with("\r\x1b[K"));
}

// With the progress delay at zero, the empty output shows that no line is drawn before a try has
// failed.
TEST(BoardLockWait, TakenAtOnceWaitsForNothingAndShowsNothing) {
  FakeLock lock;
  const auto waited = WaitForBoardLock(lock.Wait(std::chrono::minutes(10)));
  ASSERT_TRUE(waited);
  EXPECT_TRUE(waited->held);
  EXPECT_EQ(lock.tries, 1);
  EXPECT_TRUE(lock.pauses.empty());
  EXPECT_EQ(lock.written, "");
}

// The pauses are not shortened to fit the timeout. After nine tries 163 ms have passed, still
// under 200, so one more full pause of 50 ms follows and the wait ends after the try at 213 ms.
TEST(BoardLockWait, GivesUpAfterTheTimeoutWith70AndTheLockFile) {
  FakeLock lock(1000);
  const auto waited = WaitForBoardLock(lock.Wait(milliseconds(200)));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().number, dos_error::kPermissionDenied);
  EXPECT_EQ(waited.error().hostCode, 11);
  EXPECT_EQ(waited.error().detail,
            "another upload holds the board (/board/QUILLET.LCK); gave up after 200 ms");
  // Pauses of 1, 2, ... 32 ms (63 ms), then of 50 ms: the tenth try, at
  // 213 ms, is the last.
  EXPECT_EQ(lock.tries, 10);
  EXPECT_GE(lock.clock - std::chrono::steady_clock::time_point{}, milliseconds(200));
}

// An unsupported lock is no error: the result is good but `held` is false, so a caller has to look
// at `held` and not at success alone. A failed try is an error and ends the wait.
TEST(BoardLockWait, UnsupportedFailedAndAgainEndTheWaitAsTheHostSaid) {
  {
    // The two busy tries come first to show that this answer also ends a wait already under way.
    FakeLock lock(2, {LockTry::kUnsupported, 38, "flock: not supported"});
    const auto waited = WaitForBoardLock(lock.Wait(std::chrono::minutes(10)));
    ASSERT_TRUE(waited);
    EXPECT_FALSE(waited->held);
    EXPECT_EQ(waited->whyNotHeld, "flock: not supported");
  }
  {
    // This answer brings no text of its own, so the detail has to come from the explain callback.
    FakeLock lock(0, {LockTry::kFailed, 5});
    const auto waited = WaitForBoardLock(lock.Wait(std::chrono::minutes(10)));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().hostCode, 5);
    EXPECT_EQ(waited.error().detail, "explained");
  }
  {
    // "Again" tries at once, without a pause, until the lock is taken.
    int tries = 0;
    FakeLock lock;
    LockWait wait = lock.Wait(std::chrono::minutes(10));
    // Replaces the fake's own tryOnce, so lock.tries stays 0 and the local counter is the one to
    // check.
    wait.tryOnce = [&]() -> LockTry { return ++tries < 4 ? LockTry{LockTry::kAgain, 4} : LockTry{LockTry::kTaken}; };
    const auto waited = WaitForBoardLock(wait);
    ASSERT_TRUE(waited);
    EXPECT_TRUE(waited->held);
    EXPECT_EQ(tries, 4);
    EXPECT_TRUE(lock.pauses.empty());
    // One check after each of the three "again" answers: trying at once must not skip the look for
    // an interruption.
    EXPECT_EQ(lock.interruptionChecks, 3);
  }
}

// A run that takes the lock again lets an announced waiter go first, for
// a while at most; a run that waits announces itself until its wait ends.
TEST(BoardLockWait, YieldsToAnnouncedWaitersAndAnnouncesItsOwnWait) {
  struct Case {
    const char* what;
    bool yield;
    // With 5, looks 1 to 5 find a waiter and the sixth does not, which gives five pauses of 1 ms.
    // The 1000 in the row without yielding would show at once if anyone looked.
    int waitingChecks;  // how many looks find another run waiting
    int busyTries;
    int expectedYieldPauses;
  };
  const Case cases[] = {
      {"no yield asked: the waiter is not looked for", false, 1000, 0, 0},
      {"the waiter takes the lock after 5 ms", true, 5, 0, 5},
      {"a mark no one follows up delays the run 500 ms at most", true, 100000, 0, 500},
      {"yielded, then busy: the run waits and announces itself", true, 3, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLock lock(c.busyTries);
    LockWait wait = lock.Wait(std::chrono::minutes(10));
    int looks = 0, announced = 0, withdrawn = 0;
    // Counts each look, also those that find nobody, so that zero looks can be demanded of a run
    // that was not asked to yield.
    wait.othersWaiting = [&] { return ++looks <= c.waitingChecks; };
    wait.announce = [&] { ++announced; };
    wait.withdraw = [&] { ++withdrawn; };
    wait.yieldToWaiters = c.yield;
    const auto waited = WaitForBoardLock(wait);
    ASSERT_TRUE(waited);
    EXPECT_TRUE(waited->held);
    const auto yielded = std::count(lock.pauses.begin(),
                                    lock.pauses.begin() + c.expectedYieldPauses, milliseconds(1));
    EXPECT_EQ(yielded, c.expectedYieldPauses);
    // The busy pauses start at 1 ms too, so the count above cannot tell them from yielding; the
    // total can. In the last row the pauses are 1, 1, 1 for the waiter and then 1, 2 for the busy
    // tries: 3 + 2 = 5.
    EXPECT_EQ(lock.pauses.size(), static_cast<std::size_t>(c.expectedYieldPauses + c.busyTries));
    EXPECT_EQ(lock.tries, c.busyTries + 1);
    // The mark is made once, at the first busy try, and taken back.
    EXPECT_EQ(announced, c.busyTries > 0 ? 1 : 0);
    // Holds in the rows without a busy try as well: a run that never announced itself has nothing
    // to take back.
    EXPECT_EQ(withdrawn, announced);
    if (!c.yield) {
      EXPECT_EQ(looks, 0);
    }
  }
}

// The way out by error needs its own test: a mark left behind would make later runs that yield
// pause for a waiter who is gone, up to the 500 ms seen above.
TEST(BoardLockWait, AWaitThatGivesUpTakesItsMarkBack) {
  FakeLock lock(1000);
  LockWait wait = lock.Wait(milliseconds(200));
  int announced = 0, withdrawn = 0;
  wait.announce = [&] { ++announced; };
  wait.withdraw = [&] { ++withdrawn; };
  const auto waited = WaitForBoardLock(wait);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().number, dos_error::kPermissionDenied);
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(withdrawn, 1);
}

// The directory is joined as a DOS name: "\" already ends in a separator and gets no second one.
TEST(BoardLockWait, TheLockLiesOnTheUploadNumberFileOfTheNamedDirectory) {
  EXPECT_EQ(BoardLockName("\\"), "\\DBSEQ.DAT");
  EXPECT_EQ(BoardLockName("C:\\BBS"), "C:\\BBS\\DBSEQ.DAT");
  EXPECT_EQ(BoardLockName("FILES"), "FILES\\DBSEQ.DAT");
}

// A hold no wait ends is told at once, in the host's words.
TEST(BoardLockWait, AHoldNoWaitEndsIsRefusedAtOnceWithItsReason) {
  // Built without FakeLock, with just two callbacks set: a refusal at the first try needs no
  // clock, no timeout and no explain.
  LockWait wait;
  int tries = 0;
  wait.tryOnce = [&] {
    ++tries;
    return LockTry(LockTry::kRefused, 13, "a reader holds it");
  };
  wait.sleep = [](std::chrono::milliseconds) {};
  auto waited = WaitForBoardLock(wait);
  ASSERT_FALSE(waited);
  // The same number as for a wait that timed out; the detail tells the two apart.
  EXPECT_EQ(waited.error().number, dos_error::kPermissionDenied);
  EXPECT_EQ(waited.error().detail, "a reader holds it");
  EXPECT_EQ(tries, 1);
}

// A directory of names, where a make takes a free name and a rename moves
// one to the target.
struct FakeDirectory {
  std::set<std::string> names;
  // A list and not a set, so that a name removed twice shows up twice.
  std::vector<std::string> removed;
  int renames = 0;
  // Zero lets the rename succeed; any other value is returned as its error and leaves the names as
  // they were.
  int renameError = 0;

  // The 42 stands for the process number and appears in each name made. The remover points back at
  // this directory, so the directory must outlive the file; the tests drop the file in an inner
  // scope and look at the directory afterwards.
  TemporaryFile Temporary() {
    return TemporaryFile(42, [this](const std::string& name) {
      removed.push_back(name);
      names.erase(name);
    });
  }
  TemporaryFile::Make Make() {
    return [this](const std::string& name) {
      // The insert tests and takes the name in one step, as an exclusive create does. A name
      // already there gives "taken" with code 17, which asks for the next name.
      return names.insert(name).second ? NameTry{NameTry::kMade} : NameTry{NameTry::kTaken, 17};
    };
  }
  TemporaryFile::Rename Rename() {
    return [this](const std::string& name) {
      ++renames;
      if (renameError != 0) return renameError;
      names.erase(name);
      names.insert("TARGET");
      return 0;
    };
  }
};

// Attempts 0 and 1 meet names that are there already, so attempt 2 is the first to succeed.
// Dropping the file removes that name alone; the two it did not make stay.
TEST(TemporaryFile, TakesTheFirstFreeNameOfThisProcessAndIsRemovedWhenDropped) {
  FakeDirectory directory;
  directory.names = {".quillet-42-0.tmp", ".quillet-42-1.tmp"};
  {
    TemporaryFile temporary = directory.Temporary();
    ASSERT_EQ(temporary.Name(directory.Make()), 0);
    EXPECT_EQ(temporary.name(), ".quillet-42-2.tmp");
    EXPECT_TRUE(directory.names.contains(".quillet-42-2.tmp"));
  }
  EXPECT_EQ(directory.removed, std::vector<std::string>{".quillet-42-2.tmp"});
  EXPECT_FALSE(directory.names.contains(".quillet-42-2.tmp"));
}

TEST(TemporaryFile, CommittedOnceAndThenNeverRemoved) {
  FakeDirectory directory;
  {
    TemporaryFile temporary = directory.Temporary();
    ASSERT_EQ(temporary.Name(directory.Make()), 0);
    ASSERT_EQ(temporary.Commit(directory.Rename()), 0);
    // Once committed the object owns no name, so neither the RollBack below nor the destructor has
    // anything to remove.
    EXPECT_FALSE(temporary.named());
    temporary.RollBack();
  }
  EXPECT_EQ(directory.renames, 1);
  EXPECT_TRUE(directory.removed.empty());
  EXPECT_EQ(directory.names, std::set<std::string>{"TARGET"});
}

// A failed commit leaves the temporary name in place and still owned. RollBack removes it and
// gives up the ownership, so the destructor does not remove a name that another file may have
// taken since.
TEST(TemporaryFile, FailedCommitIsRolledBackOnce) {
  FakeDirectory directory;
  directory.renameError = 5;
  {
    TemporaryFile temporary = directory.Temporary();
    ASSERT_EQ(temporary.Name(directory.Make()), 0);
    EXPECT_EQ(temporary.Commit(directory.Rename()), 5);
    temporary.RollBack();
  }
  // Removed by the roll-back, not again when dropped.
  EXPECT_EQ(directory.removed, std::vector<std::string>{".quillet-42-0.tmp"});
  EXPECT_TRUE(directory.names.empty());
}

TEST(TemporaryFile, GivesUpAfterItsAttemptsOrAtTheFirstOtherFailure) {
  FakeDirectory directory;
  // Takes the name of each attempt from 0 up to the limit, so that no try can succeed.
  for (int attempt = 0; attempt < kTemporaryFileAttempts; ++attempt)
    directory.names.insert(TemporaryFileName(42, attempt));
  {
    TemporaryFile temporary = directory.Temporary();
    EXPECT_EQ(temporary.Name(directory.Make()), 17);  // the taken name's code
    EXPECT_FALSE(temporary.named());
  }
  // The names belong to others: a file that got none must not remove the last one it tried.
  EXPECT_TRUE(directory.removed.empty());

  int tries = 0;
  TemporaryFile temporary = directory.Temporary();
  // Only a taken name is worth another try. Any other failure would meet the next name as well, so
  // its code, 28 here, comes back after a single try.
  EXPECT_EQ(temporary.Name([&](const std::string&) {
    ++tries;
    return NameTry{NameTry::kFailed, 28};
  }),
            28);
  EXPECT_EQ(tries, 1);
}

TEST(TemporaryFile, UnnamedFileTakesTheTargetsNameAtOnceWhereItIsFree) {
  FakeDirectory directory;
  {
    TemporaryFile temporary = directory.Temporary();
    // The first callback tries to give the open file the target's name directly; 0 means it did,
    // and no temporary name is made.
    EXPECT_EQ(temporary.CommitUnnamed([] { return 0; }, directory.Make(), directory.Rename()), 0);
  }
  EXPECT_EQ(directory.renames, 0);
  // The first callback does not touch this fake, so an empty set shows that neither Make nor
  // Rename ran.
  EXPECT_TRUE(directory.names.empty());
  EXPECT_TRUE(directory.removed.empty());
  {
    // Where the target's name is taken it is named beside it, then renamed.
    TemporaryFile temporary = directory.Temporary();
    // Code 17, the name is taken, is what leads to the longer way: Make gives a temporary name and
    // Rename puts it over the target.
    EXPECT_EQ(temporary.CommitUnnamed([] { return 17; }, directory.Make(), directory.Rename()), 0);
  }
  EXPECT_EQ(directory.renames, 1);
  EXPECT_EQ(directory.names, std::set<std::string>{"TARGET"});
  EXPECT_TRUE(directory.removed.empty());
}

// Both ends must match in exact case, and at least one character must stand between them:
// ".quillet-x.tmp" passes, ".quillet-.tmp" does not. What stands there need not be numbers.
TEST(TemporaryFile, LeftoversAreNamedAsTemporaryFilesAre) {
  const std::pair<std::string_view, bool> cases[] = {
      {".quillet-42-0.tmp", true}, {".quillet-x.tmp", true},  {".quillet-.tmp", false},
      {".quillet-42-0.TMP", false}, {"quillet-42-0.tmp", false}, {".quillet-42-0.tmp.zip", false},
      {"GAME.ZIP", false},
  };
  for (const auto& [name, leftover] : cases) {
    EXPECT_EQ(IsTemporaryFileName(name), leftover) << name;
    // The names are plain ASCII, so widening them character by character gives the same name for
    // the wide overload.
    const std::wstring wide(name.begin(), name.end());
    EXPECT_EQ(IsTemporaryFileName(std::wstring_view(wide)), leftover) << name;
  }
  // Ties the check to the maker of the names: a change to TemporaryFileName that
  // IsTemporaryFileName does not follow fails here.
  EXPECT_TRUE(IsTemporaryFileName(std::string_view(TemporaryFileName(1234, 99))));
}

TEST(PlacementOptions, SweepsEachDirectoryOnceAndOnlyUnderTheLock) {
  SweptDirectories swept;
  // Both sets of options point at the same record of swept directories, so what one notes the
  // other sees. Asking SweepDue also notes the directory, which is why the same question gets a
  // different answer the second time.
  const PlacementOptions locked{true, &swept};
  EXPECT_TRUE(locked.SweepDue("/board/a"));
  EXPECT_FALSE(locked.SweepDue("/board/a"));
  EXPECT_TRUE(locked.SweepDue("/board/b"));
  const PlacementOptions unlocked{false, &swept};
  EXPECT_FALSE(unlocked.SweepDue("/board/c"));
  EXPECT_TRUE(locked.SweepDue("/board/c"));  // not noted by the unlocked look
}

TEST(ProgressLine, ShowsFilesAndMebibytesOfABatchAndClearsTheLineAtTheEnd) {
  std::string written;
  {
    ProgressLine line([&](std::string_view bytes) { written += bytes; }, true, std::chrono::milliseconds(0));
    // The byte counts are shifted to come out even: 3 << 19 is 1,572,864 bytes or 1.5 MiB, and 10
    // << 20 is 10 MiB. Rate and time left depend on the real clock, so only the words around them
    // are checked.
    line.ShowFiles(3, 10, std::uint64_t{3} << 19, std::uint64_t{10} << 20);
  }
  EXPECT_TRUE(written.starts_with("\r3 of 10 files, 1.5 of 10.0 MiB, ")) << written;
  EXPECT_NE(written.find(" MiB/s, "), std::string::npos) << written;
  // The first erase ends the drawn line; the return and second erase come from the destructor at
  // the end of the scope.
  EXPECT_TRUE(written.ends_with(" s left\x1b[K\r\x1b[K")) << written;
}

// The check comes after both lines are destroyed, so it also shows that a line never drawn is not
// cleared.
TEST(ProgressLine, DrawsNothingUnwatchedOrBeforeItsDelay) {
  std::string written;
  {
    ProgressLine unwatched([&](std::string_view bytes) { written += bytes; }, false,
                           std::chrono::milliseconds(0));
    unwatched.ShowFiles(1, 2, 3, 4);
    unwatched.ShowCopy(1, 2);
    ProgressLine early([&](std::string_view bytes) { written += bytes; }, true, std::chrono::hours(1));
    early.ShowFiles(1, 2, 3, 4);
    early.Show("text");
  }
  EXPECT_EQ(written, "");
}

TEST(OpenFiles, IdsAreSlotsThatAClosedFileFreesForTheNextOpen) {
  // The -1 is the handle that HandleOf gives for an id without an open file.
  OpenFiles<int, std::string> files(-1);
  const FileId first = files.Adopt({7, "A.TXT", "/a.txt"});
  const FileId second = files.Adopt({9, "B.TXT", "/b.txt"});
  EXPECT_NE(first, second);
  EXPECT_EQ(files.HandleOf(second), 9);
  ASSERT_NE(files.Find(first), nullptr);
  EXPECT_EQ(files.Find(first)->dosName, "A.TXT");

  // Take hands the whole entry to the caller and frees the slot, so the caller has the handle to
  // close and a second Take finds nothing.
  const auto taken = files.Take(first);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->handle, 7);
  EXPECT_EQ(taken->path, "/a.txt");
  // A closed id is no file's, not even twice.
  EXPECT_EQ(files.Find(first), nullptr);
  EXPECT_EQ(files.HandleOf(first), -1);
  EXPECT_FALSE(files.Take(first));
  // Ids no open gave.
  EXPECT_EQ(files.HandleOf(-1), -1);
  EXPECT_EQ(files.HandleOf(99), -1);

  EXPECT_EQ(files.Adopt({11, "C.TXT", "/c.txt"}), first);
  // The handles come in the order of their slots, not of opening: 11 was adopted last but sits in
  // the first slot.
  EXPECT_EQ(files.Handles(), (std::vector<int>{11, 9}));
}

}  // namespace
}  // namespace quillet
