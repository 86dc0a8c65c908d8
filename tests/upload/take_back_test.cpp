// What a failed upload leaves: nothing a user sees, a moved source kept
// until the upload is whole, and the board's limits checked before any
// number is drawn. Also the move by link and what it gives back.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "platform/dos_error.h"
#include "testing/entry_layout.h"
#include "testing/program.h"
#include "testing/test_board.h"
#include "testing/test_host.h"
#include "support/text_field.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::BytesOf;
using testing::ChangesBetween;
using testing::RunIn;
using testing::Snapshot;
using testing::TestBoard;
using testing::TestHost;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The changes a failed run may leave: an advanced counter and, at the end
// of the store, text no entry names.
bool OnlyTheCounterAndTheStore(const std::vector<std::string>& changes) {
  for (const std::string& change : changes)
    if (change != "+DATA/DBSEQ.DAT" && change != "~DATA/DBSEQ.DAT" && change != "+DB/GAMES.BIN" &&
        change != "~DB/GAMES.BIN")
      return false;
  return true;
}

class TakeBackTest : public ::testing::Test {
 protected:
  testing::RunResult Run(std::string_view tail) { return RunIn(host_, tail); }
  TestBoard board_;
  TestHost host_{board_.root()};
};

TEST_F(TakeBackTest, AMoveThatFailsAtTheStoreKeepsTheSourceAndCanBeRetried) {
  board_.Put("DB\\GAMES.BIN", BytesOf("OLD TEXT\r\n"));
  chmod(board_.At("DB\\GAMES.BIN").c_str(), 0444);
  const Snapshot before = board_.Files();
  const auto failed = Run("/M UP\\GAME.ZIP GAMES Hi");
  EXPECT_EQ(failed.outcome.exitCode, dos_error::kPathFileAccessError) << failed.output;
  const auto changes = ChangesBetween(before, board_.Files());
  EXPECT_TRUE(OnlyTheCounterAndTheStore(changes)) << ::testing::PrintToString(changes);
  EXPECT_EQ(board_.Get("UP\\GAME.ZIP"), TestBoard::GameZip());

  chmod(board_.At("DB\\GAMES.BIN").c_str(), 0644);
  EXPECT_EQ(Run("/M UP\\GAME.ZIP GAMES Hi").output, "Done!\r\n");
  EXPECT_FALSE(board_.Has("UP\\GAME.ZIP"));
  EXPECT_EQ(board_.Get("FILES\\GAMES\\GAME.ZIP"), TestBoard::GameZip());
}

// Every failure before the entry is written, in each placing: the board
// shows nothing of the upload, and a source moved by link has its own mode
// back, not that of a new file.
TEST_F(TakeBackTest, EachFailureBeforeTheEntryLeavesNoFileInTheFileDirectory) {
  constexpr mode_t kSourceMode = 0604;
  ASSERT_NE(NewFileMode(), kSourceMode);
  for (const char* failing : {"RunCommand", "FlushDirectory FILES", "Open DATA\\DBSEQ.DAT",
                              "Flush written", "Open DB\\GAMES.DAT"}) {
    for (const char* tail : {"UP\\GAME.ZIP GAMES", "/M UP\\GAME.ZIP GAMES"}) {
      TestBoard board;
      chmod(board.At("UP\\GAME.ZIP").c_str(), kSourceMode);
      TestHost host(board.root());
      host.failCall = failing;
      host.failCallWith = HostError{dos_error::kDeviceIoError};
      const auto result = RunIn(host, tail);
      if (std::string_view(failing) == "RunCommand" && tail[0] == '/') continue;  // linked
      // The built-in copy flushed the file directory itself: no flush of it
      // is asked for again, so none fails.
      if (std::string_view(failing) == "FlushDirectory FILES" && tail[0] != '/') {
        EXPECT_EQ(result.output, "Done!\r\n") << failing << " " << tail;
        continue;
      }
      EXPECT_EQ(result.outcome.ending, Ending::kFailed) << failing << " " << tail;
      EXPECT_TRUE(fs::is_empty(board.At("FILES\\GAMES"))) << failing << " " << tail;
      EXPECT_EQ(host.errors.find("uncatalogued"), std::string::npos) << host.errors;
      EXPECT_EQ(board.Get("UP\\GAME.ZIP"), TestBoard::GameZip()) << failing << " " << tail;
      EXPECT_EQ(ModeOf(board.At("UP\\GAME.ZIP")), kSourceMode)
          << "the source's mode given back: " << failing << " " << tail;
    }
  }
}

TEST_F(TakeBackTest, ATakeBackThatFailsReportsTheFirstFailureAndLeavesTheCopy) {
  host_.failCall = "Open DATA\\DBSEQ.DAT";
  host_.failCallWith = HostError{dos_error::kDiskFull};
  TestHost& host = host_;
  host.beforeOperation = [&](int) {
    if (host.calls.back().starts_with("RemovePlaced")) {
      host.failCall = "RemovePlaced";
      host.failCallWith = HostError{dos_error::kPathFileAccessError};
    }
  };
  const auto result = Run("/M UP\\GAME.ZIP GAMES");
  EXPECT_EQ(result.outcome.exitCode, dos_error::kDiskFull);
  EXPECT_TRUE(result.output.starts_with("\r\nDisk full in module")) << result.output;
  EXPECT_EQ(board_.Get("FILES\\GAMES\\GAME.ZIP"), TestBoard::GameZip());
  EXPECT_EQ(board_.Get("UP\\GAME.ZIP"), TestBoard::GameZip());
}

TEST_F(TakeBackTest, OnlyTheFileThisRunPlacedIsTakenBack) {
  // Someone else's file takes the name after the copy: it is not ours. Ours
  // is kept elsewhere, so that its inode cannot be reused.
  host_.beforeOperation = [&](int) {
    if (host_.calls.back() == "Open DATA\\DBSEQ.DAT") {
      fs::rename(board_.At("FILES\\GAMES\\GAME.ZIP"), board_.At("UP\\OURS.ZIP"));
      board_.Put("FILES\\GAMES\\GAME.ZIP", BytesOf("theirs"));
      host_.failCall = "Open DATA\\DBSEQ.DAT";
      host_.failCallWith = HostError{dos_error::kPathNotFound};
    }
  };
  EXPECT_EQ(Run("UP\\GAME.ZIP GAMES").outcome.exitCode, dos_error::kPathNotFound);
  EXPECT_EQ(board_.Get("FILES\\GAMES\\GAME.ZIP"), BytesOf("theirs"));
}

TEST_F(TakeBackTest, AnEmptyFileThatWasThereIsPutBackAsItWas) {
  board_.Put("FILES\\GAMES\\GAME.ZIP", {});
  chmod(board_.At("FILES\\GAMES\\GAME.ZIP").c_str(), 0604);
  host_.failCall = "Open DB\\GAMES.DAT";
  host_.failCallWith = HostError{dos_error::kTooManyFiles};
  EXPECT_EQ(Run("UP\\GAME.ZIP GAMES").outcome.exitCode, dos_error::kTooManyFiles);
  EXPECT_EQ(board_.Get("FILES\\GAMES\\GAME.ZIP"), Bytes{});
  EXPECT_EQ(ModeOf(board_.At("FILES\\GAMES\\GAME.ZIP")), 0604u);
}

// Put back under the name the directory gave it, not the one the upload
// typed.
TEST_F(TakeBackTest, AnEmptyFileThatWasThereKeepsItsSpelling) {
  const fs::path games = board_.At("FILES\\GAMES");
  board::WriteBytes(games / "game.zip", {});
  host_.failCall = "Open DB\\GAMES.DAT";
  host_.failCallWith = HostError{dos_error::kTooManyFiles};
  EXPECT_EQ(Run("UP\\GAME.ZIP GAMES").outcome.exitCode, dos_error::kTooManyFiles);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(games)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"game.zip"});
  EXPECT_EQ(board::ReadBytes(games / "game.zip"), Bytes{});
}

// A read-only empty file is never overwritten, as DOS's COPY refuses to;
// its deletion fails as DOS's would, and it stays as it was.
TEST_F(TakeBackTest, AReadOnlyEmptyFileInTheWayIsNotReplaced) {
  board_.Put("FILES\\GAMES\\GAME.ZIP", {});
  chmod(board_.At("FILES\\GAMES\\GAME.ZIP").c_str(), 0444);
  const Snapshot before = board_.Files();
  const auto result = Run("UP\\GAME.ZIP GAMES");
  EXPECT_EQ(result.outcome.exitCode, dos_error::kPathFileAccessError);
  EXPECT_TRUE(result.output.starts_with("\r\nPath/File access error in module")) << result.output;
  EXPECT_EQ(ChangesBetween(before, board_.Files()), std::vector<std::string>{});
  EXPECT_EQ(ModeOf(board_.At("FILES\\GAMES\\GAME.ZIP")), 0444u);
}

// Offsets that do not fit the board's 31 bits end the run before a number
// is drawn, the way a source of 2 GiB does.
TEST_F(TakeBackTest, AStoreOrCatalogueAtTheBoardsLimitIsABadRecordNumber) {
  struct Case {
    const char* file;
    std::uintmax_t length;
    int error;
  };
  const std::uintmax_t kTextLength = 30;  // CR LF CR LF, "Uploaded by Quillet v1.1", CR LF
  for (const Case c : {Case{"DB/GAMES.BIN", 0x7FFFFFFF, dos_error::kBadRecordNumber},
                       Case{"DB/GAMES.BIN", 0x7FFFFFFF - kTextLength, dos_error::kBadRecordNumber},
                       Case{"DB/GAMES.BIN", 0x7FFFFFFF - kTextLength - 1, 0},
                       Case{"DB/GAMES.DAT", 0x7FFFFFFF, dos_error::kBadRecordNumber},
                       Case{"DB/GAMES.DAT", 0x7FFFFFFFu / 582 * 582 - 582, 0}}) {
    TestBoard board;
    std::ofstream(board.root() / c.file).close();
    fs::resize_file(board.root() / c.file, c.length);  // sparse
    TestHost host(board.root());
    const auto result = RunIn(host, "UP\\GAME.ZIP GAMES");
    EXPECT_EQ(result.outcome.exitCode, c.error) << c.file << " " << c.length << result.output;
    if (c.error != 0) {
      // No number was drawn (the board lock leaves the file empty).
      EXPECT_FALSE(board.Has("DATA\\DBSEQ.DAT") && fs::file_size(board.At("DATA\\DBSEQ.DAT")) > 0)
          << c.file << " " << c.length;
      EXPECT_TRUE(fs::is_empty(board.At("FILES\\GAMES"))) << c.file << " " << c.length;
    }
  }
}

TEST_F(TakeBackTest, TheEntrySaysTheSizeOfWhatWasPlaced) {
  // The upload is still growing while the run waits for the board.
  host_.beforeOperation = [&](int) {
    if (host_.calls.back().starts_with("LockBoard"))
      std::ofstream(board_.At("UP\\GAME.ZIP"), std::ios::app) << "more";
  };
  ASSERT_EQ(Run("UP\\GAME.ZIP GAMES").output, "Done!\r\n");
  EXPECT_EQ(testing::DecodeEntry(board_.Get("DB\\GAMES.DAT"), 0).fileSize, 1004);
  EXPECT_EQ(board_.Get("FILES\\GAMES\\GAME.ZIP").size(), 1004u);
}

TEST_F(TakeBackTest, AHalfCopyIsACopyThatDidNotArrive) {
  const fs::path script = board_.At("BIN\\HALF");
  fs::create_directories(script.parent_path());
  // An interpreter whose COPY runs out of room halfway.
  std::ofstream(script) << "#!/bin/sh\nhead -c 500 UP/GAME.ZIP > FILES/GAMES/GAME.ZIP\n";
  fs::permissions(script, fs::perms::owner_all);
  posix::PosixHostOptions options;
  options.comspec = "BIN\\HALF";
  TestHost host(board_.root(), options);
  const Snapshot before = board_.Files();
  const auto result = RunIn(host, "UP\\GAME.ZIP GAMES");
  EXPECT_EQ(result.output, "Error - Destination directory does not exist.\r\n");
  EXPECT_EQ(ChangesBetween(before, board_.Files()), std::vector<std::string>{});
  // The source did not change: the copy, not the source, fell short.
  EXPECT_NE(host.errors.find("the copy of UP\\GAME.ZIP stopped short (500 of its 1000 bytes"),
            std::string::npos)
      << host.errors;
}

TEST_F(TakeBackTest, AFailedEntryWriteLeavesNoTornRecord) {
  Bytes catalogue(582 + 100, 7);  // one entry and a torn tail
  board_.Put("DB\\GAMES.DAT", catalogue);
  host_.beforeOperation = [&](int) {
    if (host_.calls.size() >= 2 && host_.calls[host_.calls.size() - 2] == "Length" &&
        host_.calls.back() == "WriteAt" && host_.calls[host_.calls.size() - 3] == "Open DB\\GAMES.DAT") {
      host_.failAt = host_.operations;
      host_.failWith = HostError{dos_error::kDiskFull};
      host_.partialWriteOnFail = true;
    }
  };
  const auto result = Run("UP\\GAME.ZIP GAMES");
  EXPECT_EQ(result.outcome.exitCode, dos_error::kDiskFull) << result.output;
  EXPECT_EQ(board_.Get("DB\\GAMES.DAT").size(), catalogue.size());
  EXPECT_TRUE(fs::is_empty(board_.At("FILES\\GAMES")));
}

TEST_F(TakeBackTest, LeftoversOfKilledRunsAreSweptUnderTheLock) {
  board_.Put("FILES\\GAMES\\.quillet-4242-0.tmp", BytesOf("half"));
  board_.Put("FILES\\GAMES\\.quillet-notes", BytesOf("kept"));
  ASSERT_EQ(Run("UP\\GAME.ZIP GAMES").output, "Done!\r\n");
  EXPECT_FALSE(board_.Has("FILES\\GAMES\\.quillet-4242-0.tmp"));
  EXPECT_TRUE(board_.Has("FILES\\GAMES\\.quillet-notes"));
}

// Runs quillet as a process on `board` without the board lock, as on a
// file system that cannot lock, each file it writes held to `longestFile`
// bytes: a write past that fails, as on a full disk, after the bytes that
// fit.
testing::Finished RunUnlocked(const TestBoard& board, std::vector<std::string> args,
                              rlim_t longestFile = RLIM_INFINITY) {
  const std::vector<std::string> environment = {
      std::string("LD_PRELOAD=") + testing::LockRefuserPath(), "QUILLET_TEST_REFUSE_LOCKS=ofd,flock",
      "ASAN_OPTIONS=verify_asan_link_order=0"};
  // The run inherits the limit and the ignored SIGXFSZ; this process has
  // them only while it starts the run.
  rlimit before{};
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = std::min(longestFile, before.rlim_max);
  struct sigaction ignore {}, handled {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &handled);
  setrlimit(RLIMIT_FSIZE, &limited);
  testing::Program run(board.root(), std::move(args), environment);
  setrlimit(RLIMIT_FSIZE, &before);
  sigaction(SIGXFSZ, &handled, nullptr);
  return run.Wait();
}

// Without the board lock another run may have built on what this one
// wrote, so a failure takes nothing back: the copy stays, uncatalogued,
// for the sysop to see to.
TEST(TakeBackWithoutTheLock, AFailureBeforeTheEntryLeavesTheCopy) {
  TestBoard board;
  board.Put("DB\\GAMES.BIN", BytesOf("OLD TEXT\r\n"));
  chmod(board.At("DB\\GAMES.BIN").c_str(), 0444);
  const testing::Finished run = RunUnlocked(board, {"UP\\GAME.ZIP", "GAMES", "Hi"});
  EXPECT_EQ(run.exitCode, dos_error::kPathFileAccessError) << run.output << run.errors;
  EXPECT_TRUE(run.errors.starts_with("quillet: the board could not be locked (")) << run.errors;
  EXPECT_EQ(board.Get("FILES\\GAMES\\GAME.ZIP"), TestBoard::GameZip());
  EXPECT_FALSE(board.Has("DB\\GAMES.DAT") && !board.Get("DB\\GAMES.DAT").empty());
  // The sysop is told where the copy stays, after the failure's own line.
  const std::size_t failure = run.errors.find("(error 75)");
  const std::size_t left = run.errors.find("quillet: the copy at " + board.At("FILES\\GAMES\\GAME.ZIP").string() +
                                           " stays there, uncatalogued");
  EXPECT_NE(left, std::string::npos) << run.errors;
  EXPECT_LT(failure, left) << run.errors;
}

// Nor is a failed entry write cut back to the catalogue's former length:
// another run's entry may follow it by now.
TEST(TakeBackWithoutTheLock, AFailedEntryWriteIsNotCutBack) {
  TestBoard board;
  const Bytes catalogue(582 + 100, 7);  // one entry and a torn tail
  board.Put("DB\\GAMES.DAT", catalogue);
  // The entry goes over the torn tail, at 582, and stops at the limit.
  constexpr rlim_t kLongestFile = 1024;
  const testing::Finished run = RunUnlocked(board, {"UP\\GAME.ZIP", "GAMES", "Hi"}, kLongestFile);
  EXPECT_EQ(run.exitCode, dos_error::kDiskFull) << run.output << run.errors;
  EXPECT_NE(run.errors.find("DB\\GAMES.DAT"), std::string::npos) << run.errors;
  EXPECT_EQ(board.Get("DB\\GAMES.DAT").size(), kLongestFile);
  EXPECT_EQ(board.Get("FILES\\GAMES\\GAME.ZIP"), TestBoard::GameZip());
}

class MoveByLinkTest : public TakeBackTest {};

TEST_F(MoveByLinkTest, AMoveOnOneFileSystemCopiesNoByte) {
  const Bytes big(32 << 20, 'b');
  board_.Put("UP\\BIG.ZIP", big);
  chmod(board_.At("UP\\BIG.ZIP").c_str(), 0640);
  const ino_t inode = InodeOf(board_.At("UP\\BIG.ZIP"));

  ASSERT_EQ(Run("/M UP\\BIG.ZIP GAMES").output, "Done!\r\n");
  EXPECT_FALSE(board_.Has("UP\\BIG.ZIP"));
  const fs::path placed = board_.At("FILES\\GAMES\\BIG.ZIP");
  // The placed file is the source's own inode: not a byte was copied, and
  // no room was taken for a second copy.
  EXPECT_EQ(InodeOf(placed), inode);
  EXPECT_EQ(ModeOf(placed), NewFileMode());
  EXPECT_EQ(testing::DecodeEntry(board_.Get("DB\\GAMES.DAT"), 0).fileSize, 32 << 20);
}

// Where a link would be wrong, the move copies and deletes as before.
TEST_F(MoveByLinkTest, ASourceThatCannotBeLinkedIsCopied) {
  struct Case {
    const char* name;
    std::function<void(TestBoard&, TestHost&)> arrange;
    int exitCode;
  };
  const Case cases[] = {
      {"a second link",
       [](TestBoard& b, TestHost&) { fs::create_hard_link(b.At("UP\\GAME.ZIP"), b.At("UP\\KEEP.ZIP")); },
       0},
      {"changed since its probe",
       [](TestBoard& b, TestHost& h) {
         h.beforeOperation = [&b, &h](int) {
           if (h.calls.back().starts_with("LockBoard"))
             fs::last_write_time(b.At("UP\\GAME.ZIP"),
                                 fs::last_write_time(b.At("UP\\GAME.ZIP")) - std::chrono::hours(1));
         };
       },
       0},
      {"read-only", [](TestBoard& b, TestHost&) { chmod(b.At("UP\\GAME.ZIP").c_str(), 0444); },
       dos_error::kPathFileAccessError},
  };
  for (const Case& c : cases) {
    TestBoard board;
    TestHost host(board.root());
    c.arrange(board, host);
    const ino_t inode = InodeOf(board.At("UP\\GAME.ZIP"));
    const auto result = RunIn(host, "/M UP\\GAME.ZIP GAMES");
    EXPECT_EQ(result.outcome.exitCode, c.exitCode) << c.name << ": " << result.output;
    EXPECT_NE(InodeOf(board.At("FILES\\GAMES\\GAME.ZIP")), inode) << c.name;
    EXPECT_EQ(board.Get("FILES\\GAMES\\GAME.ZIP"), TestBoard::GameZip()) << c.name;
    // The read-only source refuses its deletion, after the upload is whole.
    EXPECT_EQ(board.Has("UP\\GAME.ZIP"), c.exitCode != 0) << c.name;
  }
}

TEST_F(MoveByLinkTest, AMoveAcrossFileSystemsCopiesAndDeletes) {
  testing::TempDir mountPoint;
  if (mount("quillet-test", mountPoint.path().c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a file system here (needs root)";
  const fs::path source = mountPoint.path() / "GAME.ZIP";
  board::WriteBytes(source, TestBoard::GameZip());
  std::string dosSource = source.string();
  std::replace(dosSource.begin(), dosSource.end(), '/', '\\');
  const auto result = Run("/M " + dosSource + " GAMES");
  umount2(mountPoint.path().c_str(), MNT_DETACH);
  EXPECT_EQ(result.output, "Done!\r\n");
  EXPECT_EQ(board_.Get("FILES\\GAMES\\GAME.ZIP"), TestBoard::GameZip());
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// What happens to the source's name right after the copy decides, by the
// file probed, whether the copy arrived whole; the only whole copy left is
// never deleted.
TEST(SourceAfterTheCopy, AWholeCopyIsCataloguedAndNoCopyIsDeletedThatTheSourceNoLongerHolds) {
  enum class Then { kCatalogued, kLeftUncatalogued, kTakenBack };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    Then then;
  };
  const Bytes bytes(4096, 'g');
  const Case cases[] = {
      {"the name is gone", [](const fs::path& p) { fs::remove(p); }, Then::kCatalogued},
      {"the name leads to another file",
       [](const fs::path& p) {
         // Made before the original goes, so it is surely another file.
         board::WriteBytes(p.string() + ".NEW", BytesOf("other"));
         fs::rename(p.string() + ".NEW", p);
       },
       Then::kCatalogued},
      {"the file was cut short", [](const fs::path& p) { fs::resize_file(p, 10); },
       Then::kLeftUncatalogued},
      {"the file grew", [&](const fs::path& p) { fs::resize_file(p, bytes.size() + 10); },
       Then::kTakenBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board;
    board.Put("UP\\GAME.ZIP", bytes);
    TestHost host(board.root());
    bool changed = false;
    host.beforeOperation = [&](int n) {
      if (!changed && n >= 2 && host.calls[static_cast<std::size_t>(n - 2)].starts_with("RunCommand")) {
        changed = true;
        c.change(board.At("UP\\GAME.ZIP"));
      }
    };
    const auto result = RunIn(host, "/C UP\\GAME.ZIP GAMES a game");
    ASSERT_TRUE(changed);
    const fs::path copy = board.At("FILES\\GAMES\\GAME.ZIP");
    switch (c.then) {
      case Then::kCatalogued:
        EXPECT_EQ(result.output, "Done!\r\n") << host.errors;
        EXPECT_EQ(board::ReadBytes(copy), bytes);
        ASSERT_TRUE(board.Has("DB\\GAMES.DAT"));
        EXPECT_EQ(board.Get("DB\\GAMES.DAT").size(), 582u);
        break;
      case Then::kLeftUncatalogued:
        EXPECT_EQ(result.outcome.exitCode, 1) << result.output;
        EXPECT_EQ(board::ReadBytes(copy), bytes);
        EXPECT_NE(host.errors.find("the copy is left, uncatalogued, at " + copy.string()),
                  std::string::npos)
            << host.errors;
        EXPECT_FALSE(board.Has("DB\\GAMES.DAT") && board.Get("DB\\GAMES.DAT").size() > 0);
        break;
      case Then::kTakenBack:
        EXPECT_EQ(result.outcome.exitCode, 1) << result.output;
        EXPECT_NE(host.errors.find("changed while it was copied"), std::string::npos) << host.errors;
        EXPECT_FALSE(fs::exists(copy));
        break;
    }
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// An interpreter named by COMSPEC opens the source by its name itself; the
// run holds the source open meanwhile and judges what arrived by that very
// file, so that a source whose name has gone by the end neither loses a
// whole copy nor has the only copy left deleted.
TEST(SourceHeldAcrossTheInterpreter, AWholeCopyIsCataloguedAndAnyOtherCopyKeptWhenTheNameIsGone) {
  struct Case {
    const char* what;
    const char* script;  // what the interpreter does, from the board's directory
    bool catalogued;
  };
  const Case cases[] = {
      {"a whole copy, then the source's name removed",
       "cp UP/GAME.ZIP FILES/GAMES/GAME.ZIP && rm UP/GAME.ZIP", true},
      {"a whole copy, then the source moved away",
       "cp UP/GAME.ZIP FILES/GAMES/GAME.ZIP && mv UP/GAME.ZIP UP/ELSEWHERE", true},
      {"half a copy, then the source's name removed",
       "head -c 2048 UP/GAME.ZIP > FILES/GAMES/GAME.ZIP && rm UP/GAME.ZIP", false},
      // As long as the file probed, but the file was written meanwhile: the
      // copy may hold bytes of both, and no other copy is left.
      {"a whole copy of a source rewritten while it was read, then removed",
       "cp UP/GAME.ZIP FILES/GAMES/GAME.ZIP && head -c 4096 /dev/zero | tr '\\0' 'x' > UP/GAME.ZIP && "
       "touch -d 2001-01-01 UP/GAME.ZIP && rm UP/GAME.ZIP",
       false},
  };
  const Bytes bytes(4096, 'g');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board;
    board.Put("UP\\GAME.ZIP", bytes);
    const fs::path script = board.At("BIN\\COPIER");
    fs::create_directories(script.parent_path());
    std::ofstream(script) << "#!/bin/sh\n" << c.script << "\n";
    fs::permissions(script, fs::perms::owner_all);
    posix::PosixHostOptions options;
    options.comspec = "BIN\\COPIER";
    TestHost host(board.root(), options);
    const auto result = RunIn(host, "/C UP\\GAME.ZIP GAMES a game");
    EXPECT_FALSE(board.Has("UP\\GAME.ZIP"));
    const fs::path copy = board.At("FILES\\GAMES\\GAME.ZIP");
    ASSERT_TRUE(fs::exists(copy)) << host.errors;
    EXPECT_EQ(host.openFiles(), 0);
    if (c.catalogued) {
      EXPECT_EQ(result.output, "Done!\r\n") << host.errors;
      EXPECT_EQ(board::ReadBytes(copy), bytes);
      ASSERT_TRUE(board.Has("DB\\GAMES.DAT"));
      EXPECT_EQ(testing::DecodeEntry(board.Get("DB\\GAMES.DAT"), 0).fileSize, 4096);
    } else {
      EXPECT_EQ(result.output, "Error - Destination directory does not exist.\r\n");
      EXPECT_EQ(result.outcome.exitCode, 1);
      EXPECT_NE(host.errors.find("the copy is left, uncatalogued, at " + copy.string()),
                std::string::npos)
          << host.errors;
      EXPECT_FALSE(board.Has("DB\\GAMES.DAT") && board.Get("DB\\GAMES.DAT").size() > 0);
    }
  }
}

// A source that has gone, or is another file, by the time it is held for
// the copy is not copied at all: the copy would not be of the file probed.
TEST(SourceHeldAcrossTheInterpreter, ASourceGoneOrReplacedBeforeItIsHeldIsNotCopied) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"gone", [](const fs::path& p) { fs::remove(p); }},
      {"replaced",
       [](const fs::path& p) {
         board::WriteBytes(p.string() + ".NEW", BytesOf("other"));
         fs::rename(p.string() + ".NEW", p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board;
    TestHost host(board.root());
    host.beforeOperation = [&](int) {
      if (host.calls.back().starts_with("OpenToWatch")) c.change(board.At("UP\\GAME.ZIP"));
    };
    const auto result = RunIn(host, "/C UP\\GAME.ZIP GAMES a game");
    EXPECT_EQ(result.output, "Error - Destination directory does not exist.\r\n");
    EXPECT_EQ(result.outcome.exitCode, 1);
    EXPECT_NE(host.errors.find("went away or was replaced before it was copied"), std::string::npos)
        << host.errors;
    EXPECT_TRUE(std::none_of(host.calls.begin(), host.calls.end(),
                             [](const std::string& call) { return call.starts_with("RunCommand"); }));
    EXPECT_TRUE(fs::is_empty(board.At("FILES\\GAMES")));
    EXPECT_EQ(host.openFiles(), 0);
  }
}

}  // namespace
}  // namespace quillet
