// Which mount of /proc/self/mountinfo holds a path, and what the POSIX
// host says of the mount that holds a real directory.
#include "platform/posix/mount_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix/posix_host.h"
#include "testing/test_host.h"

namespace quillet::posix {
namespace {

constexpr std::string_view kTable =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "30 22 0:26 / /proc rw,nosuid shared:5 - proc proc rw\n"
    "41 22 0:45 / /mnt/bbs rw,relatime shared:20 - nfs server:/srv/bbs "
    "rw,vers=3,rsize=1048576,hard,nolock,proto=tcp,local_lock=all,addr=10.0.0.1\n"
    "42 41 0:46 / /mnt/bbs/files rw,relatime - cifs //server/files rw,vers=3.1.1,cache=strict,nobrl\n"
    "43 22 0:47 / /mnt/board\\040two rw,nosuid,nodev - fuse.smbnetfs smbnetfs rw,user_id=1000\n"
    "44 22 8:1 /home/sysop/data /srv/data rw,relatime - ext4 /dev/sda1 rw\n"
    "45 22 0:48 / /srv rw - tmpfs tmpfs rw\n";

TEST(FindMount, TakesTheInnermostMountOnTheDeviceThatHoldsThePath) {
  const struct {
    const char* path;
    unsigned major, minor;
    const char* mountPoint;
    const char* type;
    const char* options;
  } cases[] = {
      {"/mnt/bbs/DATA", 0, 45, "/mnt/bbs", "nfs",
       "rw,relatime,rw,vers=3,rsize=1048576,hard,nolock,proto=tcp,local_lock=all,addr=10.0.0.1"},
      {"/mnt/bbs", 0, 45, "/mnt/bbs", "nfs", nullptr},
      {"/mnt/bbs/files/GAMES", 0, 46, "/mnt/bbs/files", "cifs", "rw,relatime,rw,vers=3.1.1,cache=strict,nobrl"},
      // A name that only begins like a mount point is not under it.
      {"/mnt/bbsx/DATA", 8, 1, "/", "ext4", nullptr},
      {"/mnt/board two/DATA", 0, 47, "/mnt/board two", "fuse.smbnetfs", "rw,nosuid,nodev,rw,user_id=1000"},
      // A bind mount of the root's device inside a tmpfs: the device decides.
      {"/srv/data/BBS", 8, 1, "/srv/data", "ext4", nullptr},
      {"/srv/other", 0, 48, "/srv", "tmpfs", nullptr},
      // A device the table does not list (a btrfs subvolume): the innermost mount.
      {"/srv/data/BBS", 0, 99, "/srv/data", "ext4", nullptr},
  };
  for (const auto& c : cases) {
    const auto mount = FindMount(kTable, c.path, c.major, c.minor);
    ASSERT_TRUE(mount) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(mount->type, c.type) << c.path;
    if (c.options) {
      EXPECT_EQ(mount->options, c.options) << c.path;
    }
  }
}

TEST(FindMount, AnEmptyOrBrokenTableHoldsNothing) {
  EXPECT_FALSE(FindMount("", "/srv", 8, 1));
  EXPECT_FALSE(FindMount("22 1 8:1 / / rw shared:1\n30 22\n", "/srv", 8, 1));
}

TEST(IsNetworkMagic, KnowsNfsAndSmbFromLocalFileSystems) {
  EXPECT_TRUE(IsNetworkMagic(0x6969));
  EXPECT_TRUE(IsNetworkMagic(0x517B));
  EXPECT_TRUE(IsNetworkMagic(static_cast<long>(0xFF534D42)));
  EXPECT_TRUE(IsNetworkMagic(static_cast<long>(0xFE534D42)));
  EXPECT_FALSE(IsNetworkMagic(0xEF53));      // ext4
  EXPECT_FALSE(IsNetworkMagic(0x01021994));  // tmpfs
  EXPECT_FALSE(IsNetworkMagic(0x65735546));  // FUSE: not known to be remote
}

TEST(PosixHostDescribeMount, NamesTheMountThatHoldsTheDirectory) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "DATA");
  PosixHostOptions options;
  options.workingDirectory = dir.path().string();
  PosixHost host(options);
  const auto mount = host.DescribeMount("DATA");
  ASSERT_TRUE(mount) << mount.error().detail;
  // A container or a chroot may show no mount that holds the directory
  // (its root is no mount point of the table): then nothing is named, and
  // nothing is guessed either.
  const std::string real = std::filesystem::canonical(dir.path() / "DATA").string();
  if (!mount->mountPoint.empty()) {
    EXPECT_FALSE(mount->type.empty());
    EXPECT_TRUE(mount->mountPoint == "/" || real.starts_with(mount->mountPoint + "/"))
        << mount->mountPoint << " for " << real;
  }
  const auto missing = host.DescribeMount("NOWHERE\\DATA");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().number == 53 || missing.error().number == 3 || missing.error().number == 76)
      << missing.error().number;
}

}  // namespace
}  // namespace quillet::posix
