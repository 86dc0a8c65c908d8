// Placing a file: the limit on the command, whatever interpreter runs it.
#include "upload/placing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dos_error.h"
#include "support/run_end.h"
#include "testing/test_board.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

using testing::TestBoard;
using testing::TestHost;

// The command "COPY <source> FILES\GAMES > nul." is 24 characters longer
// than its source name.
std::string SourceForCommandOf(std::size_t length) {
  const std::size_t nameLength = length - 24;
  return "UP\\" + std::string(nameLength - 12, 'D') + "\\GAME.ZIP";
}

TEST(PlaceFile, ACommandOf124CharactersRunsAnd125IsIllegalBeforeAnythingIsPlaced) {
  for (const std::size_t length : {124u, 125u}) {
    TestBoard board;
    UploadItem item;
    item.source = SourceForCommandOf(length);
    item.baseName = "GAME.ZIP";
    board.Put(item.source, {1, 2, 3});
    Configuration config;
    const testing::Bytes record = board::DatabaseConfigRecord("GAMES", "FILES\\GAMES");
    std::copy(record.begin(), record.end(), config.database.bytes.begin());

    TestHost host(board.root());
    BoardFiles files(host);
    UploadProgress progress;
    // The source as its probe found it.
    const auto source = host.Identify(item.source);
    ASSERT_TRUE(source);
    int raised = 0;
    try {
      PlaceFile(files, config, item, *source, progress);
    } catch (const RunFailure& failure) {
      raised = failure.number;
    }
    const bool ran = std::any_of(host.calls.begin(), host.calls.end(),
                                 [](const std::string& c) { return c.starts_with("RunCommand"); });
    if (length == 124) {
      EXPECT_EQ(raised, 0);
      EXPECT_TRUE(ran);
      EXPECT_EQ(board.Get("FILES\\GAMES\\GAME.ZIP"), (testing::Bytes{1, 2, 3}));
    } else {
      EXPECT_EQ(raised, dos_error::kIllegalFunctionCall);
      EXPECT_FALSE(ran);
      EXPECT_FALSE(board.Has("FILES\\GAMES\\GAME.ZIP"));  // not even a placeholder
    }
  }
}

}  // namespace
}  // namespace quillet
