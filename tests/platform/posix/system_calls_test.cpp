// The POSIX host's system calls: whole writes, and which failed flushes
// are failures.
#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_host.h"

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace quillet::posix {
namespace {

TEST(SystemCalls, WriteAllWritesEveryByteThroughAPipeThatTakesLessAtATime) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  UniqueFd in(ends[0]), out(ends[1]);
  // Far more than a pipe holds, so that the writer waits on the reader.
  std::vector<char> bytes(std::size_t{1} << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::vector<char> read;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ReadRetrying(in.get(), buffer, sizeof buffer)) > 0) read.insert(read.end(), buffer, buffer + n);
  });
  EXPECT_EQ(WriteAll(out.get(), bytes.data(), bytes.size()), 0);
  out.Close();
  reader.join();
  EXPECT_EQ(read, bytes);
}

TEST(SystemCalls, WriteAllReportsTheFailureOfAWriteThatCannotGoOn) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
  UniqueFd in(ends[0]), out(ends[1]);
  const std::vector<char> bytes(std::size_t{1} << 20);
  EXPECT_EQ(WriteAll(out.get(), bytes.data(), bytes.size()), EAGAIN);
}

TEST(SystemCalls, FlushThatTheFileSystemCannotDoIsNothingToDoAndAnyOtherFails) {
  const testing::TempDir temporary;
  const UniqueFd directory = OpenRetrying(temporary.path().string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_TRUE(directory);
  EXPECT_EQ(FlushFile(directory.get()), 0);
  // A pipe cannot be flushed (EINVAL): nothing to do.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  UniqueFd in(ends[0]), out(ends[1]);
  EXPECT_EQ(FlushFile(out.get()), 0);
  EXPECT_EQ(FlushData(out.get()), 0);
  // A descriptor that is no file's is a failure.
  EXPECT_EQ(FlushFile(-1), EBADF);
}

}  // namespace
}  // namespace quillet::posix
