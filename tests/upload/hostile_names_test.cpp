// Names an uploader chose: with upload directories none reaches outside
// them, the board's own files are refused whatever the spelling, and a
// symbolic link that another user planted is never followed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/dos_error.h"
#include "testing/entry_layout.h"
#include "testing/program.h"
#include "testing/test_board.h"
#include "testing/test_host.h"
#include "support/text_field.h"
#include "testing/upload_oracle.h"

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

std::string DosPath(const fs::path& path) {
  std::string name = path.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// A board that has seen an upload, so that every board file is there, with
// a file outside it that no upload may reach.
class HostileNamesTest : public ::testing::Test {
 protected:
  HostileNamesTest() {
    board_.Put("UP\\OLD.ZIP", BytesOf("old"));
    TestHost host(board_.root());
    EXPECT_EQ(RunIn(host, "UP\\OLD.ZIP GAMES").output, "Done!\r\n");
    secret_ = fs::canonical(outside_.path()) / "SECRET.TXT";
    board::WriteBytes(secret_, BytesOf("root:x:0:0"));
    fs::create_symlink(secret_, board_.At("UP\\LINK.ZIP"));
    fs::create_hard_link(board_.At("MAIN.CFG"), board_.At("UP\\HARD.CFG"));
    board_.Put("DATA\\OTHER.ZIP", BytesOf("not an upload"));
  }

  posix::PosixHostOptions Options(bool confined, bool driveC) const {
    posix::PosixHostOptions options;
    if (confined) options.uploadDirectories = driveC ? "C:\\UP" : "UP";
    if (driveC) {
      options.driveRoots['C' - 'A'] = fs::canonical(board_.root()).string();
      options.driveRoots['D' - 'A'] = fs::canonical(outside_.path()).string();
    }
    return options;
  }

  TestBoard board_;
  testing::TempDir outside_;
  fs::path secret_;
};

TEST_F(HostileNamesTest, NoNameReachesOutsideTheUploadDirectoriesNorTakesABoardFile) {
  struct Case {
    std::string source;
    bool outsideTheUploadArea;  // refused only when confined
    bool boardFile;             // refused always
  };
  const std::string secret = DosPath(secret_);
  const std::vector<Case> cases = {
      {"UP\\GAME.ZIP", false, false},
      {"up\\.\\game.zip", false, false},
      {"UP\\..\\UP\\GAME.ZIP", false, false},
      {"UP\\LINK.ZIP", true, false},
      {"UP\\..\\MAIN.CFG", true, true},
      {"main.cfg", true, true},
      {".\\SYSPATHS.CFG", true, true},
      {"UP\\..\\DATA\\..\\DATABASE.CFG", true, true},
      {"DATA\\USERFILE.DAT", true, true},
      {"data\\dbseq.dat", true, true},
      {"DATA\\.\\STATHIVE.DAT", true, true},
      {"DB\\GAMES.DAT", true, true},
      {"DB\\GAMES.BIN", true, true},
      {"UP\\HARD.CFG", false, true},
      {"DATA\\OTHER.ZIP", true, true},
  };
  for (const bool driveC : {false, true}) {
    std::vector<Case> all = cases;
    // From the host's root when no drive holds the current directory.
    if (!driveC) all.push_back({secret, true, false});
    if (driveC) {
      all.push_back({"C:\\UP\\GAME.ZIP", false, false});
      all.push_back({"C:\\MAIN.CFG", true, true});
      all.push_back({"C:\\DATA\\..\\DB\\GAMES.BIN", true, true});
      all.push_back({"D:\\SECRET.TXT", true, false});
    }
    for (const bool confined : {false, true}) {
      for (const Case& c : all) {
        const std::string context = c.source + (confined ? ", confined" : "") +
                                    (driveC ? ", drive C mapped" : "");
        const Snapshot before = board_.Files();
        const Bytes secretBefore = board::ReadBytes(secret_);
        TestHost host(board_.root(), Options(confined, driveC));
        const auto result = RunIn(host, "/M " + c.source + " UTILS");
        const bool refused = c.boardFile || (confined && c.outsideTheUploadArea);
        if (refused) {
          EXPECT_EQ(result.outcome.exitCode, dos_error::kPathFileAccessError)
              << context << ": " << result.output;
          EXPECT_EQ(ChangesBetween(before, board_.Files()), std::vector<std::string>{}) << context;
          EXPECT_TRUE(host.errors.starts_with("quillet: ")) << context << ": " << host.errors;
          EXPECT_EQ(board::ReadBytes(secret_), secretBefore) << context;
          continue;
        }
        EXPECT_EQ(result.output, "Done!\r\n") << context;
        // Undo the upload for the next case: the file back and the
        // catalogue as it was.
        const std::string name =
            TrimText(testing::DecodeEntry(board_.Get("DB\\UTILS.DAT"), 0).fileName);
        for (const auto& [file, bytes] : before) board::WriteBytes(board_.root() / file, bytes);
        fs::remove(board_.At("FILES\\UTILS\\" + name));
        fs::remove(board_.At("DB\\UTILS.DAT"));
        fs::remove(board_.At("DB\\UTILS.BIN"));
        if (!fs::exists(secret_)) board::WriteBytes(secret_, secretBefore);
        if (!fs::is_symlink(board_.At("UP\\LINK.ZIP"))) {
          fs::remove(board_.At("UP\\LINK.ZIP"));
          fs::create_symlink(secret_, board_.At("UP\\LINK.ZIP"));
        }
      }
    }
  }
}

// Links in the board that another user (here "nobody") made are refused,
// whatever they point at; the same links made by this run's user are
// followed. Changing a link's owner needs root.
class PlantedLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "planting a link as another user needs root";
  }
  static constexpr uid_t kNobody = 65534;
};

TEST_F(PlantedLinksTest, ALinkAnotherUserPlantedIsNeverFollowed) {
  struct Case {
    std::string at;
    bool directory;
  };
  for (const Case& c : {Case{"DATA\\DBSEQ.DAT", false}, Case{"DATA\\STATHIVE.DAT", false},
                        Case{"DB\\GAMES.DAT", false}, Case{"DB\\GAMES.BIN", false},
                        Case{"FILES\\GAMES\\GAME.ZIP", false}, Case{"FILES\\GAMES", true}}) {
    for (const bool planted : {true, false}) {
      TestBoard board;
      testing::TempDir outside;
      const fs::path victim = outside.path() / (c.directory ? "DIR" : "VICTIM");
      if (c.directory) {
        fs::create_directories(victim);
      } else {
        board::WriteBytes(victim, BytesOf("root:x:0:0"));
      }
      fs::remove_all(board.At(c.at));
      fs::create_symlink(victim, board.At(c.at));
      if (planted) {
        ASSERT_EQ(lchown(board.At(c.at).c_str(), kNobody, kNobody), 0);
      }
      const Bytes victimBefore = c.directory ? Bytes{} : board::ReadBytes(victim);

      TestHost host(board.root());
      const auto result = RunIn(host, "UP\\GAME.ZIP GAMES");
      const std::string context = c.at + (planted ? " planted by nobody" : " made by this user");
      if (planted) {
        EXPECT_EQ(result.outcome.exitCode, dos_error::kPathFileAccessError)
            << context << ": " << result.output;
        EXPECT_NE(host.errors.find("symbolic link"), std::string::npos) << context << host.errors;
        if (c.directory) {
          EXPECT_TRUE(fs::is_empty(victim)) << context;
        } else {
          EXPECT_EQ(board::ReadBytes(victim), victimBefore) << context;
        }
      } else if (c.at == "FILES\\GAMES\\GAME.ZIP") {
        // Followed: the file it points at is there, so the name is taken.
        EXPECT_EQ(result.output, "Error - Specified filename already exists.\r\n") << context;
      } else {
        EXPECT_EQ(result.output, "Done!\r\n") << context;
      }
    }
  }
}

// Thirty-two runs at once lose nothing whichever of the two locks the file
// system refuses; where it refuses both, a run says so.
TEST(LockFallbacks, EveryRunTakesTheSameLockWhicheverOneTheFileSystemRefuses) {
  for (const char* refused : {"flock", "ofd"}) {
    constexpr int kRuns = 32;
    TestBoard board;
    for (int i = 0; i < kRuns; ++i)
      board.Put("UP\\F" + std::to_string(i) + ".ZIP", Bytes(512 + i, static_cast<std::uint8_t>(i)));
    const std::vector<std::string> environment = {
        std::string("LD_PRELOAD=") + testing::LockRefuserPath(),
        std::string("QUILLET_TEST_REFUSE_LOCKS=") + refused, "ASAN_OPTIONS=verify_asan_link_order=0"};
    std::vector<std::unique_ptr<testing::Program>> runs;
    for (int i = 0; i < kRuns; ++i)
      runs.push_back(std::make_unique<testing::Program>(
          board.root(),
          std::vector<std::string>{"/M", "UP\\F" + std::to_string(i) + ".ZIP", "GAMES", "upload",
                                   std::to_string(i)},
          environment));
    for (auto& run : runs) {
      const testing::Finished finished = run->Wait();
      EXPECT_EQ(finished.exitCode, 0) << refused << ": " << finished.output << finished.errors;
      EXPECT_EQ(finished.errors, "") << refused;
    }
    const Snapshot files = board.Files();
    EXPECT_EQ(testing::CheckCatalogue(files, "GAMES"), std::vector<std::string>{}) << refused;
    std::vector<std::int32_t> numbers;
    const Bytes& catalogue = files.at("DB/GAMES.DAT");
    for (std::size_t i = 0; i < catalogue.size() / 582; ++i)
      numbers.push_back(testing::DecodeEntry(catalogue, i).sequenceNumber);
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::int32_t> expected(kRuns);
    for (int n = 0; n < kRuns; ++n) expected[n] = n + 1;
    EXPECT_EQ(numbers, expected) << refused;
  }

  TestBoard board;
  const testing::Finished alone = testing::RunProgram(
      board.root(), {"UP\\GAME.ZIP", "GAMES"},
      {std::string("LD_PRELOAD=") + testing::LockRefuserPath(),
       "QUILLET_TEST_REFUSE_LOCKS=ofd,flock", "ASAN_OPTIONS=verify_asan_link_order=0"});
  EXPECT_EQ(alone.exitCode, 0);
  EXPECT_TRUE(alone.errors.starts_with("quillet: the board could not be locked (")) << alone.errors;
  EXPECT_NE(alone.errors.find("); concurrent uploads may collide\n"), std::string::npos);
}

// Runs at once beside a cleanup that deletes, renames and replaces every
// lock file of the board as fast as it can (a sysop's sweep of stale
// *.LCK files): the exclusion lies on no file such a sweep removes, so no
// two runs ever write the board at once.
TEST(LockFallbacks, NoSweepOfLockFilesLetsTwoRunsIn) {
  constexpr int kRuns = 32;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TestBoard board;
    for (int i = 0; i < kRuns; ++i)
      board.Put("UP\\F" + std::to_string(i) + ".ZIP", Bytes(512 + i, static_cast<std::uint8_t>(i)));
    std::atomic<bool> sweeping = true;
    int sweeps = 0;
    std::thread sweeper([&] {
      const fs::path data = board.At("DATA");
      std::error_code ignored;
      while (sweeping) {
        for (const auto& entry : fs::directory_iterator(data, ignored))
          if (entry.path().extension() == ".LCK") fs::remove(entry.path(), ignored);
        board::WriteBytes(data / "QUILLET.TMP", Bytes{});
        fs::rename(data / "QUILLET.TMP", data / "QUILLET.LCK", ignored);  // replaced
        fs::rename(data / "QUILLET.LCK", data / "OLD.LCK", ignored);      // renamed
        ++sweeps;
      }
    });
    std::vector<std::unique_ptr<testing::Program>> runs;
    for (int i = 0; i < kRuns; ++i)
      runs.push_back(std::make_unique<testing::Program>(
          board.root(), std::vector<std::string>{"UP\\F" + std::to_string(i) + ".ZIP", "GAMES",
                                                 "upload", std::to_string(i)}));
    for (auto& run : runs) EXPECT_EQ(run->Wait().exitCode, 0);
    sweeping = false;
    sweeper.join();
    EXPECT_GT(sweeps, 0);
    const Snapshot files = board.Files();
    EXPECT_EQ(testing::CheckCatalogue(files, "GAMES"), std::vector<std::string>{});
    std::vector<std::int32_t> numbers;
    const Bytes& catalogue = files.at("DB/GAMES.DAT");
    for (std::size_t i = 0; i < catalogue.size() / 582; ++i)
      numbers.push_back(testing::DecodeEntry(catalogue, i).sequenceNumber);
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::int32_t> expected(kRuns);
    for (int n = 0; n < kRuns; ++n) expected[n] = n + 1;
    EXPECT_EQ(numbers, expected);
  }
}

// A lock the file system reported busy though it took it (as a CIFS client
// can) is given back by the run's next try, which then takes the lock; a
// run that kept trying against it would stall until its wait ran out.
TEST(LockFallbacks, ALockReportedBusyThoughTakenIsGivenBackAndTakenAgain) {
  TestBoard board;
  const testing::Finished run = testing::RunProgram(
      board.root(), {"UP\\GAME.ZIP", "GAMES", "kept"},
      {std::string("LD_PRELOAD=") + testing::LockRefuserPath(), "QUILLET_TEST_REFUSE_LOCKS=granted",
       "ASAN_OPTIONS=verify_asan_link_order=0"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const Snapshot files = board.Files();
  EXPECT_EQ(testing::CheckCatalogue(files, "GAMES"), std::vector<std::string>{});
  ASSERT_EQ(files.at("DB/GAMES.DAT").size(), 582u);
  EXPECT_EQ(testing::DecodeEntry(files.at("DB/GAMES.DAT"), 0).sequenceNumber, 1);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A second link, in the upload area, to any file of the data or the
// database directory is no upload, whatever its name; a second link to a
// file elsewhere is.
TEST(HardLinks, ASecondLinkToAnyFileOfTheBoardsDirectoriesIsRefused) {
  struct Case {
    const char* target;
    bool refused;
  };
  for (const Case& c : {Case{"DB\\UTILS.DAT", true}, Case{"DB\\UTILS.BIN", true},
                        Case{"DATA\\NOTES.TXT", true}, Case{"OTHER\\GAME.ZIP", false}}) {
    SCOPED_TRACE(c.target);
    TestBoard board;
    if (!fs::exists(board.At(c.target))) board.Put(c.target, BytesOf("the board's own bytes"));
    fs::create_hard_link(board.At(c.target), board.At("UP\\LINKED.ZIP"));
    const Bytes before = board::ReadBytes(board.At(c.target));
    TestHost host(board.root());
    const auto result = RunIn(host, "/M UP\\LINKED.ZIP GAMES");
    if (c.refused) {
      EXPECT_EQ(result.outcome.exitCode, dos_error::kPathFileAccessError) << result.output;
      EXPECT_NE(host.errors.find("UP\\LINKED.ZIP is a second link to the board's "),
                std::string::npos)
          << host.errors;
      EXPECT_FALSE(fs::exists(board.At("FILES\\GAMES\\LINKED.ZIP")));
      EXPECT_TRUE(fs::exists(board.At("UP\\LINKED.ZIP")));
    } else {
      EXPECT_EQ(result.output, "Done!\r\n");
      EXPECT_EQ(board::ReadBytes(board.At("FILES\\GAMES\\LINKED.ZIP")), before);
    }
    EXPECT_EQ(board::ReadBytes(board.At(c.target)), before);
  }
}

}  // namespace
}  // namespace quillet
