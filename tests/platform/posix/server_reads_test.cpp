// Reads past the page cache: any offset and size read what the file
// holds, to its end; and on a local disk the fresh reads are the plain ones.
// On the server itself, a board file leased to a client (an NFS version 4
// delegation) is opened once the client gives it back, not refused.
#include "platform/posix/server_reads.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/dos_error.h"
#include "platform/posix/posix_host.h"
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

// A process holding a read lease on `path`, as nfsd does for a client's
// delegation: it gives the lease back a while after being told to, and
// exits 0 only where it was told.
class LeaseHolder {
 public:
  explicit LeaseHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    sigset_t breakSignal;
    sigemptyset(&breakSignal);
    sigaddset(&breakSignal, SIGIO);
    sigprocmask(SIG_BLOCK, &breakSignal, &previous_);
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      const int fd = open(path.c_str(), O_RDONLY);
      const char leased = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &leased, 1);
      if (leased != 'y') _exit(2);
      const timespec patience{10, 0};
      const bool told = sigtimedwait(&breakSignal, nullptr, &patience) == SIGIO;
      const timespec yet{0, 300'000'000};
      nanosleep(&yet, nullptr);
      fcntl(fd, F_SETLEASE, F_UNLCK);
      _exit(told ? 0 : 1);
    }
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
    close(ready[1]);
    char leased = 'n';
    leased_ = child_ > 0 && read(ready[0], &leased, 1) == 1 && leased == 'y';
    close(ready[0]);
  }
  ~LeaseHolder() { (void)Status(); }
  bool leased() const { return leased_; }
  // The holder's exit status, once it has ended.
  int Status() {
    if (child_ <= 0) return -1;
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t child_ = -1;
  bool leased_ = false;
  sigset_t previous_{};
};

// Each open for writing the board's files get: an open of the file, and
// the lock's open of DBSEQ.DAT.
TEST(LeasedFileTest, AnOpenForWritingWaitsUntilTheLeaseIsGivenBack) {
  const struct {
    const char* name;
    std::function<bool(PosixHost&)> opens;
  } cases[] = {
      {"Open", [](PosixHost& host) {
         return static_cast<bool>(host.Open("DATA\\DBSEQ.DAT", OpenKind::kRecords, Access::kReadWrite, Sharing::kShared));
       }},
      {"LockBoard", [](PosixHost& host) {
         auto lock = host.LockBoard("DATA", LockTurn::kWhenFree);
         return lock && (*lock)->held();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "DATA");
    const std::string path = (dir.path() / "DATA" / "DBSEQ.DAT").string();
    UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
    LeaseHolder holder(path);
    if (!holder.leased()) GTEST_SKIP() << "this file system grants no lease";
    PosixHostOptions options;
    options.workingDirectory = dir.path().string();
    PosixHost host(options);
    EXPECT_TRUE(c.opens(host));
    EXPECT_EQ(holder.Status(), 0);
  }
}

}  // namespace
}  // namespace quillet::posix
