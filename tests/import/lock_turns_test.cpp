// The board lock handed over between an import's batches: a quillet run
// that starts waiting during an import is let in within the next batches,
// not after the import's last.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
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
// byte 1, beside the lock itself on byte 0.
bool SomeoneWaits(const fs::path& lockFile) {
  const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 1;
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
  const fs::path lockFile = board.At("DATA") / "QUILLET.LCK";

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

}  // namespace
}  // namespace quillet
