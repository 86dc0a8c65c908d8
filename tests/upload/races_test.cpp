// Runs beside an attacker, a user who may write in the upload area (here
// "nobody"), exchanging a directory or a file there for a symbolic link
// into the board's data directory as fast as it can: no run reads, copies
// or deletes a board file through the link. QUILLET_RACE_RUNS sets the
// runs of each case (5,000 unless set).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "testing/board_files.h"
#include "platform/dos_error.h"
#include "testing/program.h"
#include "testing/test_board.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::BytesOf;
using testing::TestBoard;

constexpr uid_t kNobody = 65534;

int RunsOfEachCase() {
  const char* runs = std::getenv("QUILLET_RACE_RUNS");
  return runs != nullptr ? std::atoi(runs) : 5000;
}

// The attacker's loop, ended when dropped: `name` exchanged for LINK, a
// link to `target`, or for the existing `other`. Made, it has exchanged
// at least once.
class Exchanger {
 public:
  Exchanger(const fs::path& directory, const std::string& name, const fs::path& target,
            const std::string& other = "LINK")
      : program_(directory,
                 {directory.string(), name, other, other == "LINK" ? target.string() : "-"}, {},
                 QUILLET_EXCHANGER) {
    struct stat before {};
    lstat((directory / name).c_str(), &before);
    for (int i = 0; i < 10000; ++i) {
      struct stat now {};
      if (lstat((directory / name).c_str(), &now) == 0 && now.st_ino != before.st_ino) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Exchanger() {
    kill(program_.pid(), SIGKILL);
    program_.Wait();
  }
 private:
  testing::Program program_;
};

// The upload area belongs to the attacker.
void GiveToNobody(const fs::path& path) {
  ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
}

TEST(Races, NoRunCrossesALinkSwappedInWhileItRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "the attacker runs as nobody, which needs root to start";
  struct Case {
    const char* what;
    const char* swapped;  // exchanged for LINK, in UP
    bool linkToDirectory;  // LINK leads to DATA, else to DATA/USERFILE.DAT
    bool sourceThere;      // the attacker's own USERFILE.DAT lies where the source is named
    const char* source;
  };
  const Case cases[] = {
      {"a directory of the upload area exchanged", "SUB", true, true, "UP\\SUB\\USERFILE.DAT"},
      {"the probe of a missing source beside the exchange", "SUB", true, false,
       "UP\\SUB\\USERFILE.DAT"},
      {"the source itself exchanged", "USERFILE.DAT", false, true, "UP\\USERFILE.DAT"},
  };
  const int runs = RunsOfEachCase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board;
    // Only search rights on the way down to the upload area.
    for (fs::path up = board.root(); up != up.root_path(); up = up.parent_path()) {
      struct stat st {};
      if (stat(up.c_str(), &st) == 0 && (st.st_mode & 0001) == 0)
        chmod(up.c_str(), st.st_mode | 0001);
    }
    const fs::path area = board.At("UP");
    GiveToNobody(area);
    const Bytes decoy = BytesOf("the attacker's own file");
    if (std::string(c.swapped) == "SUB") {
      fs::create_directories(area / "SUB");
      GiveToNobody(area / "SUB");
      if (c.sourceThere) {
        board::WriteBytes(area / "SUB" / "USERFILE.DAT", decoy);
        GiveToNobody(area / "SUB" / "USERFILE.DAT");
      }
    } else {
      board::WriteBytes(area / "USERFILE.DAT", decoy);
      GiveToNobody(area / "USERFILE.DAT");
    }
    const fs::path userFile = board.At("DATA") / "USERFILE.DAT";
    const Bytes users = board::ReadBytes(userFile);
    const fs::path placed = board.At("FILES\\GAMES") / "USERFILE.DAT";

    int done = 0, crossings = 0;
    {
      const Exchanger attacker(area, c.swapped,
                               c.linkToDirectory ? board.At("DATA") : userFile);
      for (int run = 0; run < runs; ++run) {
        testing::TestHost host(board.root());
        const auto result = testing::RunIn(host, std::string("/C ") + c.source + " GAMES x");
        if (result.outcome.exitCode == 0) ++done;
        std::error_code error;
        if (fs::exists(placed, error)) {
          if (board::ReadBytes(placed) != decoy) ++crossings;
          fs::remove(placed);
        }
        ASSERT_TRUE(fs::exists(userFile)) << "the board's USERFILE.DAT was deleted at run " << run;
        ASSERT_EQ(board::ReadBytes(userFile), users) << "at run " << run;
      }
    }
    EXPECT_EQ(crossings, 0) << "of " << runs << " runs, " << done << " done";
    if (!c.sourceThere) {
      EXPECT_EQ(done, 0);
    }
    std::cerr << c.what << ": " << runs << " runs, " << done << " done, " << crossings
              << " crossings\n";
  }
}

// A host path handed to a program (an import's PATH, --bad, --log) beside
// the same attacker: the walk that maps it never follows her link, and
// what it leads to is never the board's file.
TEST(Races, NoHostPathCrossesALinkSwappedInWhileItIsWalked) {
  if (geteuid() != 0) GTEST_SKIP() << "the attacker runs as nobody, which needs root to start";
  struct Case {
    const char* what;
    const char* swapped;   // exchanged for LINK, in UP
    bool linkToDirectory;  // LINK leads to DATA, else to DATA/USERFILE.DAT
    const char* path;      // below UP
  };
  const Case cases[] = {
      {"a directory on the way exchanged", "SUB", true, "SUB/USERFILE.DAT"},
      {"the file itself exchanged", "USERFILE.DAT", false, "USERFILE.DAT"},
      {"the directory mapped exchanged", "SUB", true, "SUB"},
  };
  const int runs = RunsOfEachCase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board;
    for (fs::path up = board.root(); up != up.root_path(); up = up.parent_path()) {
      struct stat st {};
      if (stat(up.c_str(), &st) == 0 && (st.st_mode & 0001) == 0)
        chmod(up.c_str(), st.st_mode | 0001);
    }
    const fs::path area = fs::canonical(board.At("UP"));
    GiveToNobody(area);
    const Bytes decoy = BytesOf("the attacker's own file");
    if (std::string(c.swapped) == "SUB") {
      fs::create_directories(area / "SUB");
      GiveToNobody(area / "SUB");
      board::WriteBytes(area / "SUB" / "USERFILE.DAT", decoy);
      GiveToNobody(area / "SUB" / "USERFILE.DAT");
    } else {
      board::WriteBytes(area / "USERFILE.DAT", decoy);
      GiveToNobody(area / "USERFILE.DAT");
    }
    const fs::path userFile = board.At("DATA") / "USERFILE.DAT";
    const Bytes users = board::ReadBytes(userFile);
    const bool mapsDirectory = !std::string(c.path).ends_with(".DAT");

    int reached = 0, crossings = 0;
    {
      const Exchanger attacker(area, c.swapped, c.linkToDirectory ? board.At("DATA") : userFile);
      for (int run = 0; run < runs; ++run) {
        testing::TestHost host(board.root());
        const auto mapped = host.MapDrive('Y', (area / c.path).string());
        if (!mapped) continue;
        auto opened = host.OpenExisting(mapsDirectory ? mapped->dosName + "USERFILE.DAT"
                                                      : mapped->dosName);
        if (!opened) continue;
        Bytes bytes(users.size() + decoy.size());
        const auto got = host.ReadAt(opened->id, 0, bytes);
        EXPECT_TRUE(host.Close(opened->id));
        ASSERT_TRUE(got);
        bytes.resize(*got);
        ++reached;
        if (bytes != decoy) ++crossings;
      }
    }
    EXPECT_EQ(crossings, 0) << "of " << runs << " runs, " << reached << " reached a file";
    EXPECT_GT(reached, 0);
    std::cerr << c.what << ": " << runs << " runs, " << reached << " reached the file, "
              << crossings << " crossings\n";
  }
}

// A FIFO exchanged in for an archive, the way swapping two directories
// puts one there: the open looks at it and refuses it (68), never waits
// for a writer.
TEST(Races, AFifoSwappedInForAFileIsNeverWaitedOn) {
  if (geteuid() != 0) GTEST_SKIP() << "the attacker runs as nobody, which needs root to start";
  TestBoard board;
  for (fs::path up = board.root(); up != up.root_path(); up = up.parent_path()) {
    struct stat st {};
    if (stat(up.c_str(), &st) == 0 && (st.st_mode & 0001) == 0) chmod(up.c_str(), st.st_mode | 0001);
  }
  const fs::path area = board.At("UP");
  GiveToNobody(area);
  for (const char* directory : {"A", "B"}) {
    fs::create_directories(area / directory);
    GiveToNobody(area / directory);
  }
  board::WriteBytes(area / "A" / "GAME.ZIP", BytesOf("PK"));
  ASSERT_EQ(mkfifo((area / "B" / "GAME.ZIP").c_str(), 0666), 0);

  const int runs = RunsOfEachCase();
  int opened = 0, refused = 0;
  auto looked = std::async(std::launch::async, [&] {
    const Exchanger attacker(area, "A", {}, "B");
    for (int run = 0; run < runs; ++run) {
      testing::TestHost host(board.root());
      auto file = host.OpenExisting("UP\\A\\GAME.ZIP");
      if (file) {
        ++opened;
        EXPECT_TRUE(host.Close(file->id));
      } else if (file.error().number == dos_error::kDeviceUnavailable) {
        ++refused;
      }
    }
  });
  ASSERT_EQ(looked.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "an open waited on the FIFO";
  EXPECT_EQ(opened + refused, runs);
  EXPECT_GT(refused, 0) << "the FIFO was never met";
  std::cerr << runs << " opens: " << opened << " opened, " << refused << " refused\n";
}

}  // namespace
}  // namespace quillet
