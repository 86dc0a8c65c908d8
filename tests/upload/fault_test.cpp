// Uploads cut short at every host operation, by an error or by the process
// ending there, leave one of the states the oracle allows, and the next
// upload still succeeds.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dos_error.h"
#include "testing/test_board.h"
#include "testing/test_host.h"
#include "testing/power_cut.h"
#include "testing/upload_oracle.h"

namespace quillet {
namespace {

using testing::RunIn;
using testing::Snapshot;
using testing::TestBoard;
using testing::TestHost;
using testing::UploadShape;

struct Fault {
  int number;
  bool partialWrite;
};

// The errors that fit each kind of host operation.
std::vector<Fault> FaultsFor(const std::string& call) {
  using namespace dos_error;
  if (call.starts_with("Open")) return {{kPathFileAccessError, false}, {kPermissionDenied, false},
                                        {kTooManyFiles, false}};
  if (call.starts_with("WriteAt") || call.starts_with("Append"))
    return {{kDiskFull, true}, {kDiskFull, false}, {kDeviceIoError, false}};
  if (call.starts_with("Delete")) return {{kPathFileAccessError, false}};
  if (call.starts_with("RunCommand")) return {{kIllegalFunctionCall, false}, {kOutOfMemory, false}};
  if (call.starts_with("LockBoard")) return {{kPermissionDenied, false}};
  // A close reports only what a write left pending; after a read there is
  // nothing to report, and the file layer rightly ignores it.
  if (call == "Close written") return {{kDiskFull, false}, {kDeviceIoError, false}, {kPathFileAccessError, false}};
  if (call == "Close") return {};
  return {{kDeviceIoError, false}};  // Length, ReadAt
}

// How the upload places its file: a copy, a move that copies (the source
// has a second link, so it cannot be moved by linking it), a move by link.
enum class Placing { kCopy, kMoveByCopy, kMoveByLink };

// A board that has seen uploads before, so that every file is there to
// be damaged: one entry and the torn tail of another, text that no entry
// names, a counter at 41 and statistics longer than their record.
void Prepare(const TestBoard& board, Placing placing) {
  board.Put("UP\\OLD.ZIP", testing::Bytes(10, 'o'));
  TestHost host(board.root());
  ASSERT_EQ(RunIn(host, "/M UP\\OLD.ZIP GAMES old").output, "Done!\r\n");
  testing::Bytes catalogue = board.Get("DB\\GAMES.DAT");
  catalogue.resize(1000, 7);
  board.Put("DB\\GAMES.DAT", catalogue);
  testing::Bytes store = board.Get("DB\\GAMES.BIN");
  store.resize(store.size() + 300, 'x');
  board.Put("DB\\GAMES.BIN", store);
  board.Put("DATA\\DBSEQ.DAT", {41, 0, 0, 0});
  board.Put("DATA\\STATHIVE.DAT", testing::Bytes(90, 1));
  if (placing == Placing::kMoveByCopy)
    std::filesystem::create_hard_link(board.At("UP\\GAME.ZIP"), board.At("UP\\GAME.LNK"));
}

std::string Tail(const UploadShape& upload) {
  return std::string(upload.move ? "/M " : "") + "UP\\GAME.ZIP GAMES " + upload.shortDescription;
}

// The host operations of a whole successful upload.
std::vector<std::string> CallsOfASuccessfulRun(const UploadShape& upload, Placing placing) {
  TestBoard board;
  Prepare(board, placing);
  TestHost host(board.root());
  EXPECT_EQ(RunIn(host, Tail(upload)).output, "Done!\r\n");
  return host.calls;
}

// After the interrupted run, the same upload tried again succeeds where the
// board is as it was (or holds only the placeholder); where the file is
// there, the retry is refused and changes nothing. Then another upload goes
// through and the whole catalogue is sound.
void ExpectTheNextUploadSucceeds(const TestBoard& board, const UploadShape& upload,
                                 const std::string& context) {
  const Snapshot before = board.Files();
  const auto placed = before.find(upload.Destination());
  const bool fileIsThere = placed != before.end() && !placed->second.empty();
  {
    TestHost host(board.root());
    const auto retry = RunIn(host, Tail(upload));
    if (!fileIsThere) {
      EXPECT_EQ(retry.output, "Done!\r\n") << context << ": the retry";
    } else {
      EXPECT_TRUE(retry.output == "Error - Specified filename already exists.\r\n" ||
                  retry.output == "Error - File: UP\\GAME.ZIP, not found.\r\n")
          << context << ": the retry says " << retry.output;
      EXPECT_EQ(testing::ChangesBetween(before, board.Files()), std::vector<std::string>{})
          << context << ": the refused retry";
    }
  }
  board.Put("UP\\NEXT.ZIP", testing::Bytes(64, 'n'));
  TestHost host(board.root());
  EXPECT_EQ(RunIn(host, "UP\\NEXT.ZIP GAMES next").output, "Done!\r\n") << context;
  EXPECT_EQ(testing::CheckCatalogue(board.Files(), "GAMES"), std::vector<std::string>{})
      << context;
}

class InterruptedUpload : public ::testing::TestWithParam<Placing> {
 protected:
  UploadShape Upload() const {
    UploadShape upload;
    upload.move = GetParam() != Placing::kCopy;
    upload.shortDescription = "a game";
    return upload;
  }
};

TEST_P(InterruptedUpload, EveryFailingOperationEndsWithItsReportAndLosesNothing) {
  const UploadShape upload = Upload();
  const std::vector<std::string> calls = CallsOfASuccessfulRun(upload, GetParam());
  ASSERT_GT(calls.size(), 20u);
  const bool copied = std::any_of(calls.begin(), calls.end(),
                                  [](const std::string& c) { return c.starts_with("RunCommand"); });
  EXPECT_EQ(!copied, GetParam() == Placing::kMoveByLink);
  // The open and the length of the look at what arrived: when they fail,
  // the run cannot tell the copy for its own, and leaves it as a take-back
  // that failed would.
  // The last of them places the file (a move copies where it cannot link).
  const auto placing = std::find_if(calls.rbegin(), calls.rend(), [](const std::string& c) {
    return c.starts_with("RunCommand") || c.starts_with("MoveByLink");
  });
  const auto placed = static_cast<std::size_t>(calls.rend() - placing);
  int tried = 0;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    for (const Fault fault : FaultsFor(calls[k - 1])) {
      const std::string context = "operation " + std::to_string(k) + " (" + calls[k - 1] +
                                  ") fails with " + std::to_string(fault.number) +
                                  (fault.partialWrite ? " after half its bytes" : "");
      UploadShape shape = upload;
      shape.allowUncataloguedCopy = k == placed + 1 || k == placed + 2;
      TestBoard board;
      Prepare(board, GetParam());
      const Snapshot before = board.Files();
      TestHost host(board.root());
      host.failAt = static_cast<int>(k);
      host.failWith = HostError{fault.number};
      host.partialWriteOnFail = fault.partialWrite;
      const auto result = RunIn(host, Tail(upload));
      ++tried;

      EXPECT_EQ(result.outcome.ending, Ending::kFailed) << context;
      EXPECT_EQ(result.outcome.exitCode, fault.number) << context;
      EXPECT_TRUE(result.output.starts_with("\r\n" + std::string(dos_error::Message(fault.number)) +
                                            " in module QUILLET  at address "))
          << context << ": " << result.output;
      EXPECT_EQ(host.openFiles(), 0) << context;
      EXPECT_EQ(testing::CheckInterruptedUpload(before, board.Files(), shape),
                std::vector<std::string>{})
          << context;
      ExpectTheNextUploadSucceeds(board, upload, context);
    }
  }
  RecordProperty("faults", tried);
}

TEST_P(InterruptedUpload, AProcessEndingAtAnyOperationLosesNothing) {
  const UploadShape upload = Upload();
  const std::size_t operations = CallsOfASuccessfulRun(upload, GetParam()).size();
  for (std::size_t k = 1; k <= operations + 1; ++k) {
    const std::string context = "ended before operation " + std::to_string(k);
    TestBoard board;
    Prepare(board, GetParam());
    const Snapshot before = board.Files();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TestHost host(board.root());
      host.beforeOperation = [k](int n) {
        if (static_cast<std::size_t>(n) == k) _exit(0);
      };
      RunIn(host, Tail(upload));
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << context;
    EXPECT_EQ(WEXITSTATUS(status), k <= operations ? 0 : 3) << context;
    bool complete = false;
    EXPECT_EQ(testing::CheckInterruptedUpload(before, board.Files(), upload.Killed(), &complete),
              std::vector<std::string>{})
        << context;
    if (k > operations) {
      EXPECT_TRUE(complete) << context;
    }
    ExpectTheNextUploadSucceeds(board, upload, context);
  }
  RecordProperty("crash_points", static_cast<int>(operations + 1));
}

// A power cut after any operation of a successful upload: whatever had been
// flushed by then is there, and of the rest any prefix in the order it was
// written, or any subset of one file's writes. Each such board is one the table allows, and once the upload is
// done nothing is left unflushed.
TEST_P(InterruptedUpload, APowerCutAfterAnyOperationLosesNoFlushedWrite) {
  const UploadShape upload = Upload();
  TestBoard board;
  Prepare(board, GetParam());
  const Snapshot before = board.Files();
  testing::WriteJournal journal(board.root());
  TestHost host(board.root());
  host.journal = &journal;
  ASSERT_EQ(RunIn(host, Tail(upload)).output, "Done!\r\n");
  EXPECT_EQ(journal.UnflushedAt(host.operations), 0);

  int states = 0;
  for (int k = 1; k <= host.operations; ++k) {
    const std::vector<Snapshot> boards = journal.BoardsAfterPowerCut(before, k);
    for (std::size_t kept = 0; kept < boards.size(); ++kept) {
      ++states;
      bool complete = false;
      EXPECT_EQ(testing::CheckInterruptedUpload(before, boards[kept], upload.Killed(), &complete),
                std::vector<std::string>{})
          << "power cut after operation " << k << " (" << host.calls[k - 1] << "), keeping "
          << kept << " of the unflushed writes";
      if (k == host.operations) {
        EXPECT_TRUE(complete);
      }
    }
  }
  // The last board is the one on disk: the journal saw every write.
  EXPECT_EQ(testing::ChangesBetween(journal.BoardsAfterPowerCut(before, host.operations).back(),
                                    board.Files()),
            std::vector<std::string>{});
  RecordProperty("power_cut_states", states);
}

// The flushes of an upload onto a board whose files are all there: in a
// copy, each puts something on disk that no flush before it did (the copy
// and its name, DBSEQ.DAT, the store, the catalogue, STATHIVE.DAT).
TEST(UploadFlushes, ACopyFlushesEachFileAndDirectoryOnceSixInAll) {
  TestBoard board;
  Prepare(board, Placing::kCopy);
  TestHost host(board.root());
  testing::FlushSpy spy;
  ASSERT_EQ(RunIn(host, "UP\\GAME.ZIP GAMES a game").output, "Done!\r\n");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> flushed;
  for (const testing::SeenFlush& seen : spy.seen()) {
    EXPECT_EQ(seen.kind, testing::SeenFlush::kData);
    flushed.emplace_back(seen.device, seen.inode);
  }
  EXPECT_EQ(flushed.size(), 6u);
  std::sort(flushed.begin(), flushed.end());
  EXPECT_EQ(std::adjacent_find(flushed.begin(), flushed.end()), flushed.end())
      << "a file or directory flushed twice";
}

// A board on a small file system of its own, where the machine lets a test
// mount one.
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& at) : at_(at) {
    mounted_ = mount("quillet-test", at.c_str(), "tmpfs", 0, "size=512k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

TEST(FullDisk, ACopyThatDoesNotFitLeavesNoTrace) {
  testing::TempDir outside;
  testing::TempDir mountPoint;
  SmallDisk disk(mountPoint.path());
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const auto source = outside.path() / "BIG.ZIP";
  board::WriteBytes(source, testing::Bytes(1 << 20, 'b'));
  board::BoardSpec plan = TestBoard::DefaultSpec();
  board::WriteBoard(mountPoint.path(), plan);
  const Snapshot before = testing::SnapshotOf(mountPoint.path());

  TestHost host(mountPoint.path());
  std::string dosSource = source.string();
  std::replace(dosSource.begin(), dosSource.end(), '/', '\\');
  const auto result = RunIn(host, "/M " + dosSource + " GAMES");
  EXPECT_EQ(result.output, "Error - Destination directory does not exist.\r\n");
  // The disk is the board's, not this file's: the copy's own reason says so.
  EXPECT_EQ(result.outcome.exitCode, 2);
  EXPECT_EQ(host.errors, "quillet: copy to FILES\\GAMES failed: no space left on device\n");
  EXPECT_EQ(testing::ChangesBetween(before, testing::SnapshotOf(mountPoint.path())),
            std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_empty(mountPoint.path() / "FILES/GAMES"));
  EXPECT_EQ(board::ReadBytes(source).size(), 1u << 20);
}

INSTANTIATE_TEST_SUITE_P(EachPlacing, InterruptedUpload,
                         ::testing::Values(Placing::kCopy, Placing::kMoveByCopy,
                                           Placing::kMoveByLink),
                         [](const auto& param) {
                           switch (param.param) {
                             case Placing::kCopy: return "Copy";
                             case Placing::kMoveByCopy: return "MoveByCopy";
                             case Placing::kMoveByLink: return "MoveByLink";
                           }
                           return "";
                         });

}  // namespace
}  // namespace quillet
