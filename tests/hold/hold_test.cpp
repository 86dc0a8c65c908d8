// quillet-hold: the command runs while the board is held, its status is
// the program's, and nothing runs when the lock is not taken.
#include "hold/hold.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_board.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

int Hold(const testing::TestBoard& board, std::vector<std::string> args,
         std::shared_ptr<testing::TestHost>* made = nullptr, const std::string& failCall = {}) {
  args.insert(args.begin(), "quillet-hold");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const HoldHostMaker maker = [&](HostOptions options) {
    auto host = std::make_shared<testing::TestHost>(board.root(), options);
    host->failCall = failCall;
    host->failCallWith = HostError{70};
    if (made) *made = host;
    return std::shared_ptr<Host>(host);
  };
  return RunHold(static_cast<int>(args.size()), argv.data(), {}, maker);
}

// While the command runs, another run that wants the board does not get
// it; once it is over, it does.
TEST(Hold, TheCommandRunsWhileTheBoardIsHeld) {
  testing::TestBoard board;
  const std::string inner = std::string(QUILLET_HOLD_BINARY) + " --board '" + board.root().string() +
                            "' --wait 0 -- true";
  EXPECT_EQ(Hold(board, {"--", "sh", "-c", inner}), kHoldNotLocked);
  EXPECT_EQ(Hold(board, {"--board", board.root().string(), "--", "true"}), 0);
  EXPECT_EQ(Hold(board, {"--", "sh", "-c", inner + " && echo free"}), kHoldNotLocked);
  // The program itself, in a board that is not there.
  EXPECT_EQ(Hold(board, {"--", "sh", "-c",
                         std::string(QUILLET_HOLD_BINARY) + " --board /no-such-board -- true; test $? -eq 2"}),
            0);
}

TEST(Hold, ExitsWithTheCommandsStatus) {
  testing::TestBoard board;
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"--", "sh", "-c", "exit 7"}, 7},
      {{"--wait", "5", "--", "false"}, 1},
      {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
      {{"--", "quillet-no-such-command"}, kHoldCannotRun},
      {{"--"}, kHoldUsage},
      {{"--wait", "soon", "--", "true"}, kHoldUsage},
      {{"--frobnicate", "--", "true"}, kHoldUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(Hold(board, c.args), c.code);
  }
}

// The lock is the very one an upload takes.
TEST(Hold, TakesTheLockAnUploadTakes) {
  testing::TestBoard board;
  board.Put("UP\\NEW.TXT", testing::BytesOf("new\r\n"));
  testing::TestHost upload(board.root());
  ASSERT_EQ(testing::RunIn(upload, "UP\\NEW.TXT GAMES New").outcome.exitCode, 0);
  const auto locks = [](const std::vector<std::string>& calls) {
    std::vector<std::string> taken;
    for (const std::string& call : calls)
      if (call.starts_with("LockBoard")) taken.push_back(call);
    return taken;
  };
  std::shared_ptr<testing::TestHost> host;
  ASSERT_EQ(Hold(board, {"--", "true"}, &host), 0);
  EXPECT_EQ(locks(host->calls), locks(upload.calls));
  EXPECT_EQ(locks(host->calls).size(), 1u);
}

// A lock that is not taken runs nothing.
TEST(Hold, RunsNothingWithoutTheLock) {
  testing::TestBoard board;
  testing::TempDir dir;
  const fs::path ran = dir.path() / "ran";
  std::shared_ptr<testing::TestHost> host;
  EXPECT_EQ(Hold(board, {"--", "touch", ran.string()}, &host, "LockBoard"), kHoldNotLocked);
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_NE(host->errors.find("the board stays locked by another run; the command did not run"),
            std::string::npos)
      << host->errors;
  EXPECT_EQ(Hold(board, {"--", "touch", ran.string()}), 0);
  EXPECT_TRUE(fs::exists(ran));
}

}  // namespace
}  // namespace quillet
