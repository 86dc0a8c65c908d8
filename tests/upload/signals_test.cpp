// Interruptions end a run that is still waiting for the board, having
// changed nothing, and are ignored once the upload has begun.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/program.h"
#include "testing/test_board.h"

namespace quillet {
namespace {

using testing::Bytes;
using testing::Program;
using testing::TestBoard;

// Waits until `seen` holds for the files the process has open, or it ends.
template <typename Predicate>
bool WaitUntilItHolds(pid_t pid, Predicate seen) {
  for (int tries = 0; tries < 20000; ++tries) {
    for (const testing::OpenFile& file : testing::OpenFilesOf(pid))
      if (seen(file)) return true;
    if (kill(pid, 0) != 0) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

TEST(Signals, ARunWaitingForTheBoardEndsOnEachInterruptionHavingChangedNothing) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    TestBoard board;
    const testing::Snapshot before = board.Files();
    testing::Finished finished;
    {
      const testing::BoardLockHolder held(board.At("DATA"));  // another upload
      Program run(board.root(), {"/M", "UP\\GAME.ZIP", "GAMES", "waiting"});
      const std::string lock = std::filesystem::canonical(held.path()).string();
      ASSERT_TRUE(WaitUntilItHolds(run.pid(), [&](const testing::OpenFile& f) {
        return f.target == lock;
      })) << "the run never waited for the board";
      kill(run.pid(), signal);
      finished = run.Wait();
    }

    EXPECT_EQ(finished.signal, signal) << finished.output;
    EXPECT_EQ(testing::ChangesBetween(before, board.Files()), std::vector<std::string>{})
        << "signal " << signal;
  }
}

TEST(Signals, ARunThatHasTheBoardFinishesItsUploadDespiteSigterm) {
  TestBoard board;
  const Bytes big(64 << 20, 'q');
  board.Put("UP\\BIG.ZIP", big);
  Program run(board.root(), {"UP\\BIG.ZIP", "GAMES", "big"});
  // The placeholder is made under the lock; the copy follows.
  for (int tries = 0; tries < 20000 && !board.Has("FILES\\GAMES\\BIG.ZIP"); ++tries)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ASSERT_TRUE(board.Has("FILES\\GAMES\\BIG.ZIP"));
  kill(run.pid(), SIGTERM);
  const testing::Finished finished = run.Wait();
  EXPECT_EQ(finished.exitCode, 0);
  EXPECT_TRUE(finished.output.ends_with("Done!\r\n")) << finished.output;
  EXPECT_EQ(board.Get("FILES\\GAMES\\BIG.ZIP"), big);
}

}  // namespace
}  // namespace quillet
