// The board lock handed over between an import's batches: a quillet run
// that starts waiting during an import is let in within the next batches,
// not after the import's last.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/board_files.h"
#include "import/import_run.h"
#include "support/text_field.h"
#include "testing/entry_layout.h"
#include "testing/program.h"
#include "testing/test_board.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TestBoard;

constexpr std::size_t kEntrySize = 582;

// Whether a run holds its waiting mark on the lock file: a shared lock on
// the byte after the lock's own, at 2^30.
bool SomeoneWaits(const fs::path& lockFile) {
  const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = (off_t{1} << 30) + 1;
  probe.l_len = 1;
  const bool waits = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_RDLCK;
  close(fd);
  return waits;
}

std::size_t EntriesOf(const fs::path& catalogue) {
  std::error_code error;
  const auto size = fs::file_size(catalogue, error);
  return error ? 0 : size / kEntrySize;
}

// An import of one file per batch, beside a quillet run started once the
// import is under way. QUILLET_LOCK_TURN_FILES sets how many files (a
// larger run for a measurement by hand; 6000 is the board's real case).
TEST(LockTurns, AQuilletRunWaitingDuringAnImportIsInWithinTwoBatches) {
  std::size_t files = 200;
  if (const char* count = std::getenv("QUILLET_LOCK_TURN_FILES")) files = std::stoul(count);
  TestBoard board;
  testing::TempDir incoming;
  for (std::size_t i = 0; i < files; ++i)
    board::WriteBytes(incoming.path() / ("I" + std::to_string(i) + ".BIN"), Bytes(10, 'i'));
  board.Put("UP\\WAITER.BIN", Bytes(20, 'w'));
  const fs::path catalogue = board.At("DB") / "GAMES.DAT";
  const fs::path lockFile = board.At("DATA") / "DBSEQ.DAT";

  std::vector<std::string> args = {"quillet-import", "--description", "imported", "GAMES",
                                   fs::canonical(incoming.path()).string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const HostMaker maker = [&](HostOptions options) {
    return std::shared_ptr<Host>(std::make_shared<testing::TestHost>(board.root(), options));
  };
  auto import = std::async(std::launch::async, [&] {
    const int code = RunImport(static_cast<int>(args.size()), argv.data(), HostOptions{},
                               BatchLimits{1, std::uint64_t{1} << 20, 60}, maker);
    std::fflush(stdout);
    return code;
  });

  // Under way: a few batches catalogued.
  while (EntriesOf(catalogue) < 5 &&
         import.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  testing::Program waiter(board.root(), {"UP\\WAITER.BIN", "GAMES", "waiter"});
  std::size_t entriesWhenWaiting = 0;
  while (import.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) {
    if (SomeoneWaits(lockFile)) {
      entriesWhenWaiting = EntriesOf(catalogue);
      break;
    }
  }
  const testing::Finished waited = waiter.Wait();
  ASSERT_EQ(import.get(), kImportDone);
  ASSERT_EQ(waited.exitCode, 0) << waited.errors;
  ASSERT_NE(entriesWhenWaiting, 0u) << "the import ended before the run began to wait";
  ASSERT_LT(entriesWhenWaiting, files) << "the import ended before the run began to wait";

  const Bytes entries = board.Get("DB\\GAMES.DAT");
  ASSERT_EQ(entries.size(), (files + 1) * kEntrySize);
  std::int32_t waiterNumber = 0;
  for (std::size_t i = 0; i < files + 1; ++i) {
    const auto entry = testing::DecodeEntry(entries, i);
    if (TrimText(entry.fileName) == "WAITER.BIN") waiterNumber = entry.sequenceNumber;
  }
  // The batch under way when it began to wait, at most one more, then it.
  EXPECT_GT(waiterNumber, 0);
  EXPECT_LE(waiterNumber, static_cast<std::int32_t>(entriesWhenWaiting + 3))
      << "waiting from entry " << entriesWhenWaiting << " of " << files;
}

// A pipe's end, closed when it goes out of scope.
struct PipeEnd {
  int fd = -1;
  ~PipeEnd() {
    if (fd >= 0) close(fd);
  }
};

// An import whose standard output is a pipe nobody reads fills it and then
// waits to write its lines, but never while it holds the board lock: a
// quillet run started meanwhile completes. The pipe is read at last, and
// the import ends with every file added.
TEST(LockTurns, AnImportWhoseOutputNobodyReadsHoldsUpNoRun) {
  constexpr std::size_t kFiles = 1500;  // more than one batch of the import's
  TestBoard board;
  testing::TempDir incoming;
  for (std::size_t i = 0; i < kFiles; ++i)
    board::WriteBytes(incoming.path() / ("F" + std::to_string(i) + ".BIN"), Bytes(16, 'f'));
  board.Put("UP\\RUN.BIN", Bytes(20, 'r'));

  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  PipeEnd reader{ends[0]};
  PipeEnd writer{ends[1]};
  // The smallest pipe, so that the first batch's lines fill it.
  const int capacity = fcntl(writer.fd, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  testing::Program import(board.root(),
                          {"--description", "imported", "GAMES", fs::canonical(incoming.path()).string()},
                          {}, QUILLET_IMPORT_BINARY, writer.fd);
  close(std::exchange(writer.fd, -1));

  using std::chrono::steady_clock;
  constexpr auto kBound = std::chrono::seconds(30);
  const auto deadline = steady_clock::now() + kBound;
  // Full, but for less than a line: the import waits to write the next.
  const int full = capacity - 128;
  int unread = 0;
  while ((ioctl(reader.fd, FIONREAD, &unread) != 0 || unread < full) &&
         steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(unread, full) << "the import never filled its output";

  testing::Program run(board.root(), {"UP\\RUN.BIN", "GAMES", "a run"});
  const std::optional<testing::Finished> ran = run.WaitFor(kBound);
  ASSERT_TRUE(ran.has_value()) << "the run waited while the import could not write its output";
  EXPECT_EQ(ran->exitCode, 0) << ran->errors;
  EXPECT_TRUE(ran->output.ends_with("Done!\r\n")) << ran->output;

  std::string output;
  char buffer[4096];
  while (steady_clock::now() < deadline + kBound) {
    pollfd readable{reader.fd, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    const ssize_t n = read(reader.fd, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  const std::optional<testing::Finished> imported = import.WaitFor(kBound);
  ASSERT_TRUE(imported.has_value()) << "the import did not end once its output was read";
  EXPECT_EQ(imported->exitCode, kImportDone) << imported->errors;
  EXPECT_TRUE(output.ends_with(std::to_string(kFiles) + " added, 0 skipped, 0 failed\n"))
      << output.substr(output.size() > 200 ? output.size() - 200 : 0);

  const Bytes entries = board.Get("DB\\GAMES.DAT");
  ASSERT_EQ(entries.size(), (kFiles + 1) * kEntrySize);
  std::int32_t runNumber = 0;
  for (std::size_t i = 0; i < kFiles + 1; ++i) {
    const auto entry = testing::DecodeEntry(entries, i);
    if (TrimText(entry.fileName) == "RUN.BIN") runNumber = entry.sequenceNumber;
  }
  // In before the import's last file: the import was still under way.
  EXPECT_GT(runNumber, 0);
  EXPECT_LE(runNumber, static_cast<std::int32_t>(kFiles));
}

}  // namespace
}  // namespace quillet
