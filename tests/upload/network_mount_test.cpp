// The board lock on a network file system: a mount whose locks stay on the
// client is refused before anything is written, by the upload and by the
// import, unless the board has a single node.
#include "upload/network_mount.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dos_error.h"
#include "testing/test_board.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

using testing::RunIn;
using testing::TestBoard;
using testing::TestHost;

// Checks how an upload treats a board on a network mount. The first test feeds type and option
// strings to LockStaysOnClient, which answers with the word that keeps a lock local, or with an
// empty string. The others run a whole upload through RunIn on a TestHost whose mount is set
// beforehand, then read the host's record of calls to see whether DescribeMount and LockBoard ran
// and in which order. The mount has to be described before the lock is taken, and a run that stops
// there must leave the board's files as they were.
TEST(LockStaysOnClient, NamesTheOptionThatKeepsTheLockLocal) {
  const struct {
    const char* type;
    const char* options;
    // The option itself for the NFS and SMB types, the type for the FUSE ones, empty when nothing
    // is found. An option counts only on its own kind of file system, so ext4 with nolock gives an
    // empty string, and it must match whole: nolockd is not nolock.
    const char* stays;
  } cases[] = {
      {"nfs", "rw,relatime,vers=3,nolock,proto=tcp", "nolock"},
      {"nfs", "rw,vers=3,hard,proto=tcp,local_lock=posix", "local_lock=posix"},
      {"nfs4", "rw,vers=4.2,hard,local_lock=all", "local_lock=all"},
      {"nfs", "rw,vers=3,hard,proto=tcp,local_lock=none", ""},
      {"nfs4", "rw,vers=4.1,hard,proto=tcp,local_lock=none,lock", ""},
      {"nfs", "rw,nolockd,local_lock=flock", ""},
      {"cifs", "rw,relatime,vers=3.1.1,cache=strict,nobrl,soft", "nobrl"},
      {"smb3", "rw,nobrl", "nobrl"},
      {"cifs", "rw,relatime,vers=3.1.1,cache=strict,hard", ""},
      {"fuse.smbnetfs", "rw,nosuid,nodev,user_id=1000", "fuse.smbnetfs"},
      {"fuse.sshfs", "rw", "fuse.sshfs"},
      {"fuseblk", "rw,user_id=0", "fuseblk"},
      {"fuse", "rw", "fuse"},
      {"ext4", "rw,nolock,local_lock=all,nobrl", ""},
      {"fusectl", "rw", ""},
      {"tmpfs", "", ""},
  };
  for (const auto& c : cases) {
    const MountDescription mount{"/srv/bbs", c.type, c.options, true};
    EXPECT_EQ(LockStaysOnClient(mount), c.stays) << c.type << " " << c.options;
  }
}

class LocalLockTest : public ::testing::Test {
 protected:
  TestBoard board_;
};

TEST_F(LocalLockTest, TheUploadRefusesBeforeTheLockAndWritesNothing) {
  TestHost host(board_.root());
  host.mount = MountDescription{"/mnt/board server", "nfs", "rw,vers=3,nolock", true};
  const testing::Snapshot before = board_.Files();
  const auto result = RunIn(host, "UP\\GAME.ZIP GAMES A game");
  EXPECT_EQ(result.outcome.exitCode, 2);
  EXPECT_EQ(result.output, "");
  EXPECT_NE(host.errors.find("/mnt/board server is mounted with nolock"), std::string::npos)
      << host.errors;
  EXPECT_NE(host.errors.find("QUILLET_SINGLE_NODE=1"), std::string::npos) << host.errors;
  // Matched by prefix, so that an entry may hold more than the name of the call.
  EXPECT_EQ(std::count_if(host.calls.begin(), host.calls.end(),
                          [](const std::string& c) { return c.starts_with("LockBoard"); }),
            0);
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
}

TEST_F(LocalLockTest, ASingleNodeBoardGoesOnWithoutLookingAtTheMount) {
  HostOptions options;
  options.singleNode = "1";
  TestHost host(board_.root(), options);
  // nobrl would have this mount refused; the single-node setting is what lets the run finish.
  host.mount = MountDescription{"/mnt/board", "cifs", "rw,nobrl", true};
  EXPECT_EQ(RunIn(host, "UP\\GAME.ZIP GAMES A game").output, "Done!\r\n");
  EXPECT_EQ(std::count_if(host.calls.begin(), host.calls.end(),
                          [](const std::string& c) { return c.starts_with("DescribeMount"); }),
            0);
}

TEST_F(LocalLockTest, AMountWhoseLocksReachTheServerIsLockedAsAnyOther) {
  TestHost host(board_.root());
  host.mount = MountDescription{"/mnt/board", "nfs4", "rw,vers=4.2,hard,local_lock=none", true};
  EXPECT_EQ(RunIn(host, "UP\\GAME.ZIP GAMES A game").output, "Done!\r\n");
  const auto described = std::find_if(host.calls.begin(), host.calls.end(), [](const std::string& c) {
    return c.starts_with("DescribeMount");
  });
  const auto locked = std::find_if(host.calls.begin(), host.calls.end(), [](const std::string& c) {
    return c.starts_with("LockBoard");
  });
  ASSERT_NE(described, host.calls.end());
  // Both iterators point into one record of calls, so the smaller one is the earlier call.
  EXPECT_LT(described, locked);
}

TEST_F(LocalLockTest, AMountThatCannotBeDescribedFailsTheRunBeforeTheLock) {
  TestHost host(board_.root());
  host.failCall = "DescribeMount";
  // The number of this error must come out as the exit code, unlike the 2 of a mount refused for
  // its lock.
  host.failCallWith = HostError{dos_error::kDeviceIoError};
  const testing::Snapshot before = board_.Files();
  const auto result = RunIn(host, "UP\\GAME.ZIP GAMES A game");
  EXPECT_EQ(result.outcome.exitCode, dos_error::kDeviceIoError);
  EXPECT_EQ(std::count_if(host.calls.begin(), host.calls.end(),
                          [](const std::string& c) { return c.starts_with("LockBoard"); }),
            0);
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillet
