// The board fuzzer's verdict on how a run ended.
#include "fuzz/board_verdict.h"

#include <gtest/gtest.h>

#include "testing/test_board.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

// Feeds hand-made outcomes straight to EndingAgrees, so no board or host is needed and
// combinations can be tried that a run should not produce.
TEST(BoardFuzzerVerdict, ExitCodeEndingAndLastLineMustAgree) {
  struct Case {
    const char* what;
    Outcome outcome;
    const char* output;
    bool agrees;
  };
  // The first four rows agree; each later one is a mismatch. Done! with code 0 agrees, but the
  // same ending and output with code 5 does not, nor does code 0 with empty output.
  const Case cases[] = {
      {"an upload", {Ending::kDone, 0}, "Done!\r\n", true},
      {"the answer to --version", {Ending::kAnswered, 0}, "quillet 1.0\r\n", true},
      {"a refusal", {Ending::kRefused, 1}, "", true},
      {"a failure", {Ending::kFailed, 5}, "", true},
      {"Done! with a failing exit code", {Ending::kDone, 5}, "Done!\r\n", false},
      {"an upload without Done!", {Ending::kDone, 0}, "", false},
      {"an answer that fails", {Ending::kAnswered, 2}, "", false},
      {"an answer that says Done!", {Ending::kAnswered, 0}, "Done!\r\n", false},
      {"a failure with exit code 0", {Ending::kFailed, 0}, "", false},
      {"a failure that says Done!", {Ending::kFailed, 5}, "Done!\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fuzz::EndingAgrees(c.outcome, c.output), c.agrees);
  }
}

TEST(BoardFuzzerVerdict, TheAnswersOfARealRunAreNoFinding) {
  // UP\NONE.ZIP is never put on the board, so the last tail names a file that is not there.
  for (const char* tail : {"--version", "--help", "UP\\GAME.ZIP GAMES a game", "UP\\NONE.ZIP GAMES"}) {
    SCOPED_TRACE(tail);
    // A new board for each tail keeps what the GAME.ZIP command changes out of the next run.
    testing::TestBoard board;
    board.Put("UP\\GAME.ZIP", {'z', 'i', 'p'});
    testing::TestHost host(board.root());
    const testing::RunResult result = testing::RunIn(host, tail);
    EXPECT_TRUE(fuzz::EndingAgrees(result.outcome, result.output)) << result.output;
  }
}

}  // namespace
}  // namespace quillet
