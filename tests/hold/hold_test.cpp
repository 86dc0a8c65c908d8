// quillet-hold: the command runs while the board is held, its status is
// the program's, and nothing runs when the lock is not taken.
#include "hold/hold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_board.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

int Hold(const testing::TestBoard& board, std::vector<std::string> args,
         std::shared_ptr<testing::TestHost>* made = nullptr, const std::string& failCall = {},
         std::optional<MountDescription> mount = std::nullopt, HostOptions given = {}) {
  args.insert(args.begin(), "quillet-hold");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const HoldHostMaker maker = [&](HostOptions options) {
    auto host = std::make_shared<testing::TestHost>(board.root(), options);
    host->failCall = failCall;
    host->failCallWith = HostError{70};
    host->mount = mount;
    if (made) *made = host;
    return std::shared_ptr<Host>(host);
  };
  return RunHold(static_cast<int>(args.size()), argv.data(), std::move(given), maker);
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

// A lock that only this machine's runs would see holds up no upload on the
// board's other nodes: the command does not run, unless the board has a
// single node.
TEST(Hold, RefusesAMountWhoseLocksStayOnThisMachine) {
  testing::TestBoard board;
  testing::TempDir dir;
  const fs::path ran = dir.path() / "ran";
  const MountDescription mounts[] = {
      {"/mnt/bbs", "nfs", "rw,vers=3,nolock", true},
      {"/mnt/bbs", "nfs4", "rw,vers=4.2,local_lock=all", true},
      {"/mnt/bbs", "cifs", "rw,vers=3.0,nobrl", true},
      {"/mnt/bbs", "fuse.sshfs", "rw", true},
  };
  for (const MountDescription& mount : mounts) {
    SCOPED_TRACE(mount.options);
    std::shared_ptr<testing::TestHost> host;
    EXPECT_EQ(Hold(board, {"--", "touch", ran.string()}, &host, {}, mount), kHoldUsage);
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_NE(host->errors.find("quillet-hold: the board lock would not keep other machines' runs out: /mnt/bbs is "
                                "mounted with "),
              std::string::npos)
        << host->errors;
    EXPECT_NE(host->errors.find("; the command did not run\n"), std::string::npos) << host->errors;
    EXPECT_EQ(std::count_if(host->calls.begin(), host->calls.end(),
                            [](const std::string& c) { return c.starts_with("LockBoard"); }),
              0);
  }
  HostOptions single;
  single.singleNode = "1";
  EXPECT_EQ(Hold(board, {"--", "touch", ran.string()}, nullptr, {}, mounts[0], single), 0);
  EXPECT_TRUE(fs::exists(ran));
  // Where the mount cannot be told, the command does not run either.
  fs::remove(ran);
  EXPECT_EQ(Hold(board, {"--", "touch", ran.string()}, nullptr, "DescribeMount"), kHoldUsage);
  EXPECT_FALSE(fs::exists(ran));
}

}  // namespace
}  // namespace quillet
