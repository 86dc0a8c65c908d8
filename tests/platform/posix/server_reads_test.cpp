// Reads past the page cache: any offset and size read what the file
// holds, to its end; and on a local disk the fresh reads are the plain ones.
#include "platform/posix/server_reads.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "testing/test_host.h"

namespace quillet::posix {
namespace {

class ServerReadsTest : public ::testing::Test {
 protected:
  ServerReadsTest() {
    bytes_.resize(3 * 4096 + 123);
    for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<char>(i * 7 % 253);
    const std::string path = (dir_.path() / "FILE.DAT").string();
    UniqueFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    EXPECT_EQ(write(out.get(), bytes_.data(), bytes_.size()), static_cast<ssize_t>(bytes_.size()));
    fd_ = UniqueFd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  }
  testing::TempDir dir_;
  std::vector<char> bytes_;
  UniqueFd fd_;
};

TEST_F(ServerReadsTest, ADirectReadOfAnyRangeReadsWhatTheFileHolds) {
  const struct {
    off_t offset;
    std::size_t size;
  } ranges[] = {{0, 4}, {3, 4}, {4094, 5}, {4096, 4096}, {100, 9000}, {12300, 100}, {12000, 4096},
                {12411, 10}, {20000, 4}};
  for (const auto& r : ranges) {
    std::vector<char> got(r.size, '\x55');
    const ssize_t n = ReadDirect(fd_.get(), got.data(), r.size, r.offset);
    if (n < 0 && errno == EINVAL) GTEST_SKIP() << "this file system reads nothing directly";
    ASSERT_GE(n, 0) << r.offset;
    const std::size_t there = static_cast<std::size_t>(r.offset) >= bytes_.size()
                                  ? 0
                                  : std::min(r.size, bytes_.size() - static_cast<std::size_t>(r.offset));
    ASSERT_EQ(static_cast<std::size_t>(n), there) << r.offset << "+" << r.size;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, bytes_.begin() + r.offset)) << r.offset;
    EXPECT_TRUE(std::all_of(got.begin() + n, got.end(), [](char c) { return c == '\x55'; }));
  }
}

// A byte written through the caller's descriptor and not yet on disk is
// read back, and the descriptor's own position and flags stay as they were.
TEST_F(ServerReadsTest, ADirectReadSeesTheRunsOwnWrites) {
  ASSERT_EQ(pwrite(fd_.get(), "QUIL", 4, 5000), 4);
  ASSERT_EQ(lseek(fd_.get(), 17, SEEK_SET), 17);
  char got[6] = {};
  const ssize_t n = ReadDirect(fd_.get(), got, 6, 4999);
  if (n < 0 && errno == EINVAL) GTEST_SKIP() << "this file system reads nothing directly";
  ASSERT_EQ(n, 6);
  EXPECT_EQ(std::string(got, 6), std::string(1, bytes_[4999]) + "QUIL" + bytes_[5004]);
  EXPECT_EQ(lseek(fd_.get(), 0, SEEK_CUR), 17);
  EXPECT_EQ(fcntl(fd_.get(), F_GETFL) & O_DIRECT, 0);
}

TEST_F(ServerReadsTest, OnALocalDiskFreshReadsAndLengthsAreThePlainOnes) {
  std::uint64_t length = 0;
  ASSERT_EQ(LengthOf(fd_.get(), length), 0);
  EXPECT_EQ(length, bytes_.size());
  char got[10] = {};
  ASSERT_EQ(ReadFresh(fd_.get(), got, 10, 4090), 10);
  EXPECT_TRUE(std::equal(got, got + 10, bytes_.begin() + 4090));
  EXPECT_EQ(ReadFresh(fd_.get(), got, 10, 99999), 0);
  EXPECT_EQ(LengthOf(-1, length), EBADF);
}

}  // namespace
}  // namespace quillet::posix
