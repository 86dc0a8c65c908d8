// quillet-import over real boards: the entries it makes, what it skips,
// its dry run and its short names, a batch cut short at every operation,
// and imports beside single uploads.
#include "import/import_run.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <memory>
#include <set>

#include "platform/dos_error.h"
#include "testing/entry_layout.h"
#include "testing/program.h"
#include "testing/test_board.h"
#include "testing/test_host.h"
#include "support/text_field.h"
#include "testing/power_cut.h"
#include "testing/upload_oracle.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::BytesOf;
using testing::Snapshot;
using testing::TestBoard;
using testing::TestHost;

// Runs the import in-process on a test host, which `host` keeps; `arm`
// sets the host up as soon as the run has made it.
int Import(const TestBoard& board, std::vector<std::string> args,
           std::shared_ptr<TestHost>* host = nullptr, BatchLimits limits = {},
           const std::function<void(TestHost&)>& arm = {}) {
  args.insert(args.begin(), "quillet-import");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const HostMaker maker = [&](HostOptions options) {
    auto made = std::make_shared<TestHost>(board.root(), options);
    if (arm) arm(*made);
    if (host) *host = made;
    return std::shared_ptr<Host>(made);
  };
  const int code = RunImport(static_cast<int>(args.size()), argv.data(), HostOptions{}, limits, maker);
  std::fflush(stdout);
  return code;
}

// A directory of uploads beside the board, described by a FILES.BBS.
class ImportTest : public ::testing::Test {
 protected:
  ImportTest() {
    incoming_ = fs::canonical(outside_.path());
    for (int i = 1; i <= 3; ++i)
      board::WriteBytes(incoming_ / ("FILE" + std::to_string(i) + ".BIN"),
                        Bytes(500 + i, static_cast<std::uint8_t>(i)));
    board::WriteBytes(incoming_ / "FILES.BBS",
                      BytesOf("FILE1.BIN ONE LINE\r\nFILE2.BIN THE SECOND\r\nFILE3.BIN THIRD\r\n"));
  }
  std::string In() const { return incoming_.string(); }
  TestBoard board_;
  testing::TempDir outside_;
  fs::path incoming_;
};

// The entries and texts an import makes of one-line upper-case
// descriptions are byte for byte those of quillet, numbers included.
TEST_F(ImportTest, EntriesAreThoseQuilletMakes) {
  TestBoard single;
  for (int i = 1; i <= 3; ++i) {
    const char* words[] = {"", "ONE LINE", "THE SECOND", "THIRD"};
    single.Put("UP\\FILE" + std::to_string(i) + ".BIN", board::ReadBytes(incoming_ / ("FILE" + std::to_string(i) + ".BIN")));
    TestHost host(single.root());
    ASSERT_EQ(testing::RunIn(host, "UP\\FILE" + std::to_string(i) + ".BIN GAMES " + words[i]).output,
              "Done!\r\n");
  }
  ASSERT_EQ(Import(board_, {"GAMES", In()}), kImportDone);

  for (const char* file : {"DB/GAMES.BIN", "DATA/DBSEQ.DAT", "DATA/STATHIVE.DAT",
                           "FILES/GAMES/FILE1.BIN", "FILES/GAMES/FILE3.BIN"})
    EXPECT_EQ(board_.Files().at(file), single.Files().at(file)) << file;
  Bytes imported = board_.Files().at("DB/GAMES.DAT");
  Bytes uploaded = single.Files().at("DB/GAMES.DAT");
  ASSERT_EQ(imported.size(), 3 * 582u);
  // The clock differs between the two runs: only the time fields may.
  for (Bytes* catalogue : {&imported, &uploaded})
    for (std::size_t entry = 0; entry < 3; ++entry) {
      std::fill_n(catalogue->begin() + entry * 582 + 252, 4, 0);
      std::fill_n(catalogue->begin() + entry * 582 + 334, 40, 0);
    }
  EXPECT_EQ(imported, uploaded);
}

TEST_F(ImportTest, TheSameImportTwiceAddsNothingTheSecondTime) {
  ASSERT_EQ(Import(board_, {"GAMES", In()}), kImportDone);
  const Snapshot after = board_.Files();
  EXPECT_EQ(Import(board_, {"GAMES", In()}), kImportSkipped);
  EXPECT_EQ(testing::ChangesBetween(after, board_.Files()), std::vector<std::string>{});
}

TEST_F(ImportTest, ADryRunChangesNoByteOfTheBoard) {
  board::WriteBytes(incoming_ / "my-long-name.zip", BytesOf("long"));
  const Snapshot before = board_.Files();
  EXPECT_EQ(Import(board_, {"--dry-run", "--short-names", "GAMES", In()}), kImportDone);
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
  EXPECT_FALSE(board_.Has("DATA\\QUILLET.LCK"));
}

TEST_F(ImportTest, ShortNamesTwiceAddNothingTheSecondTime) {
  board::WriteBytes(incoming_ / "my-great-game-v2.zip", BytesOf("first"));
  board::WriteBytes(incoming_ / "my-great-game-v3.zip", BytesOf("second"));
  EXPECT_EQ(Import(board_, {"GAMES", In()}), kImportSkipped);  // without the option: skipped
  EXPECT_FALSE(board_.Has("FILES\\GAMES\\MY-GRE~1.ZIP"));
  EXPECT_EQ(Import(board_, {"--short-names", "GAMES", In()}), kImportSkipped);
  EXPECT_EQ(board_.Get("FILES\\GAMES\\MY-GRE~1.ZIP"), BytesOf("first"));
  EXPECT_EQ(board_.Get("FILES\\GAMES\\MY-GRE~2.ZIP"), BytesOf("second"));
  const Snapshot after = board_.Files();
  EXPECT_EQ(Import(board_, {"--short-names", "GAMES", In()}), kImportSkipped);
  EXPECT_EQ(testing::ChangesBetween(after, board_.Files()), std::vector<std::string>{});
  EXPECT_EQ(ShortName("a.b.tar.gz", 3), "ABTAR~3.GZ");  // dots and blanks go, as on Windows
  EXPECT_EQ(ShortName("x+y=z [1].readme", 1), "X_Y_Z_~1.REA");
}

TEST_F(ImportTest, TheUploaderIsTheNamedUserOrNothingIsWritten) {
  Bytes users = board::UserRecordBytes("Ada Sysop");
  const Bytes second = board::UserRecordBytes("  Grace Hopper");
  users.insert(users.end(), second.begin(), second.end());
  board_.Put("DATA\\USERFILE.DAT", users);
  const Snapshot before = board_.Files();
  EXPECT_EQ(Import(board_, {"--uploader", "NOBODY", "GAMES", In()}), kImportUsage);
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
  EXPECT_EQ(Import(board_, {"--uploader", "grace hopper", "GAMES", In()}), kImportDone);
  EXPECT_EQ(testing::DecodeEntry(board_.Get("DB\\GAMES.DAT"), 0).uploaderName,
            "  Grace Hopper" + std::string(26, ' '));
}

// A person watching standard error sees how far the import has come, and
// the line is cleared at the end; a script's standard error stays clean.
TEST_F(ImportTest, ShowsItsProgressOnlyWhereAPersonWatches) {
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched);
    TestBoard board;
    std::shared_ptr<TestHost> host;
    ASSERT_EQ(Import(board, {"GAMES", In()}, &host, {},
                     [watched](TestHost& made) { made.errorsWatched = watched; }),
              kImportDone);
    if (watched) {
      EXPECT_NE(host->errors.find("\r1 of 3 files, "), std::string::npos) << host->errors;
      EXPECT_TRUE(host->errors.ends_with("\r\x1b[K")) << host->errors;
    } else {
      EXPECT_EQ(host->errors, "");
    }
  }
}

// Its lines on standard output are the import's result: a full disk or a
// closed pipe there is a failure, even where every file was added.
TEST_F(ImportTest, AStandardOutputThatRefusesWritesIsAFailure) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"GAMES", In()}, std::vector<std::string>{"--version"}}) {
    SCOPED_TRACE(args.front());
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board_, args, &host, {}, [](TestHost& made) { made.consoleFails = true; }),
              kImportFailed);
    EXPECT_TRUE(host->errors.ends_with("quillet-import: cannot write standard output\n"))
        << host->errors;
  }
}

TEST_F(ImportTest, ABoardOrACommandLineThatIsWrongWritesNothing) {
  board_.Remove("MAIN.CFG");
  const Snapshot before = board_.Files();
  EXPECT_EQ(Import(board_, {"GAMES", In()}), kImportUsage);
  EXPECT_EQ(Import(board_, {"GAMES"}), kImportUsage);
  EXPECT_EQ(Import(board_, {"--frobnicate", "GAMES", In()}), kImportUsage);
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
}

// A data directory on a mount whose locks stay on the client: the import
// says so, with the mount point and the option, and writes nothing; its
// dry run takes no lock and still lists the files; a single node goes on.
TEST_F(ImportTest, AMountWhoseLocksStayHereIsRefusedUnlessTheBoardHasOneNode) {
  const auto onLocalLocks = [](TestHost& host) {
    host.mount = MountDescription{"/mnt/bbs", "cifs", "rw,vers=3.1.1,nobrl", true};
  };
  const Snapshot before = board_.Files();
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board_, {"GAMES", In()}, &host, {}, onLocalLocks), kImportUsage);
  EXPECT_NE(host->errors.find("/mnt/bbs is mounted with nobrl"), std::string::npos) << host->errors;
  EXPECT_EQ(std::count_if(host->calls.begin(), host->calls.end(),
                          [](const std::string& c) { return c.starts_with("LockBoard"); }),
            0);
  EXPECT_EQ(Import(board_, {"--dry-run", "GAMES", In()}, &host, {}, onLocalLocks), kImportDone);
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});

  // The options the program read reach the host it makes.
  HostOptions single;
  single.singleNode = true;
  std::vector<std::string> args = {"quillet-import", "GAMES", In()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const HostMaker maker = [&](HostOptions options) {
    host = std::make_shared<TestHost>(board_.root(), options);
    onLocalLocks(*host);
    return std::shared_ptr<Host>(host);
  };
  EXPECT_EQ(RunImport(static_cast<int>(args.size()), argv.data(), single, {}, maker), kImportDone);
  std::fflush(stdout);
  EXPECT_EQ(board_.Get("DB\\GAMES.DAT").size(), 3 * 582u);
}

// Each source either catalogued whole, under its entry, or not in the file
// directory at all; the catalogue sound.
std::vector<std::string> CheckBatch(const Snapshot& board, const fs::path& incoming,
                                    bool move, bool allowUncatalogued) {
  std::vector<std::string> wrong = testing::CheckCatalogue(board, "GAMES");
  std::set<std::string> catalogued;
  if (board.contains("DB/GAMES.DAT")) {
    const Bytes& catalogue = board.at("DB/GAMES.DAT");
    for (std::size_t i = 0; i < catalogue.size() / 582; ++i)
      catalogued.insert(TrimText(testing::DecodeEntry(catalogue, i).fileName));
  }
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "FILE" + std::to_string(i) + ".BIN";
    const Bytes original(500 + i, static_cast<std::uint8_t>(i));
    const auto placed = board.find("FILES/GAMES/" + name);
    const bool there = placed != board.end() && !placed->second.empty();
    if (there && placed->second != original) wrong.push_back(name + " is not whole");
    if (catalogued.contains(name) && !there) wrong.push_back(name + " catalogued but not placed");
    if (there && !catalogued.contains(name) && !allowUncatalogued)
      wrong.push_back(name + " placed but not catalogued");
    if (placed != board.end() && placed->second.empty()) wrong.push_back(name + ": a placeholder was left");
    const bool sourceThere = fs::exists(incoming / name);
    if (!sourceThere && !(move && catalogued.contains(name)))
      wrong.push_back(name + ": the source is gone, not catalogued");
  }
  return wrong;
}

TEST_F(ImportTest, ABatchCutShortAtAnyOperationLosesNothing) {
  for (const bool move : {false, true}) {
    // A fresh incoming directory for each run, as a move consumes it.
    auto fresh = [&](testing::TempDir& dir) {
      const fs::path incoming = fs::canonical(dir.path());
      for (const auto& entry : fs::directory_iterator(incoming_))
        fs::copy_file(entry.path(), incoming / entry.path().filename());
      std::vector<std::string> freshArgs = {"GAMES", incoming.string()};
      if (move) freshArgs.insert(freshArgs.begin(), "--move");
      return std::pair(incoming, freshArgs);
    };
    int operations = 0;
    {
      TestBoard board;
      testing::TempDir dir;
      std::shared_ptr<TestHost> host;
      ASSERT_EQ(Import(board, fresh(dir).second, &host), kImportDone);
      operations = host->operations;
    }
    int tried = 0;
    for (int k = 1; k <= operations; ++k) {
      TestBoard board;
      testing::TempDir dir;
      const auto [incoming, freshArgs] = fresh(dir);
      std::shared_ptr<TestHost> host;
      // The host is made inside the run: it fails its k-th operation.
      const int code = Import(board, freshArgs, &host, BatchLimits{}, [k](TestHost& made) {
        made.failAt = k;
        made.failWith = HostError{dos_error::kDeviceIoError};
      });
      ++tried;
      const auto& calls = host->calls;
      const std::string context = std::string(move ? "move" : "copy") + ", operation " +
                                  std::to_string(k) + " (" + calls[k - 1] + ") fails";
      // The open and the length of the look at what arrived: when they
      // fail the run cannot tell the copy for its own, and leaves it.
      auto placing = [&](int i) {
        return i >= 1 && (calls[i - 1].starts_with("RunCommand") ||
                          calls[i - 1].starts_with("MoveByLink"));
      };
      const bool lookFailed = placing(k - 1) || placing(k - 2);
      EXPECT_EQ(host->openFiles(), 0) << context;
      EXPECT_EQ(CheckBatch(board.Files(), incoming, move, lookFailed), std::vector<std::string>{})
          << context;
      if (code == kImportDone) {
        EXPECT_EQ(testing::DecodeEntry(board.Get("DB\\GAMES.DAT"), 2).sequenceNumber, 3) << context;
      }
    }
    RecordProperty(move ? "batch_faults_move" : "batch_faults_copy", tried);
  }
}

TEST_F(ImportTest, SmallBatchesNumberInOrderAndReleaseTheLockBetween) {
  for (int i = 4; i <= 9; ++i)
    board::WriteBytes(incoming_ / ("FILE" + std::to_string(i) + ".BIN"), Bytes(10, 'x'));
  std::shared_ptr<TestHost> host;
  ASSERT_EQ(Import(board_, {"GAMES", In()}, &host, BatchLimits{2, 1 << 20, 60}), kImportDone);
  EXPECT_EQ(std::count_if(host->calls.begin(), host->calls.end(),
                          [](const std::string& c) { return c.starts_with("LockBoard"); }),
            5);
  const Bytes catalogue = board_.Get("DB\\GAMES.DAT");
  ASSERT_EQ(catalogue.size(), 9 * 582u);
  for (std::size_t i = 0; i < 9; ++i) {
    const auto entry = testing::DecodeEntry(catalogue, i);
    EXPECT_EQ(entry.sequenceNumber, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(TrimText(entry.fileName), "FILE" + std::to_string(i + 1) + ".BIN");
  }
  EXPECT_EQ(testing::CheckCatalogue(board_.Files(), "GAMES"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// An import while single uploads go on at the same board: every upload is
// catalogued once, the numbers are unique and contiguous, and each text
// lies at its entry's offset.
TEST(ImportBesideUploads, EveryUploadIsCataloguedOnceWithItsOwnNumber) {
  constexpr int kImported = 300, kSingle = 16;
  TestBoard board;
  testing::TempDir incoming;
  for (int i = 0; i < kImported; ++i)
    board::WriteBytes(incoming.path() / ("I" + std::to_string(i) + ".BIN"), Bytes(100 + i, 'i'));
  for (int i = 0; i < kSingle; ++i) board.Put("UP\\S" + std::to_string(i) + ".BIN", Bytes(50, 's'));

  testing::Program import(board.root(), {"--description", "imported", "GAMES",
                                         fs::canonical(incoming.path()).string()},
                          {}, QUILLET_IMPORT_BINARY);
  std::vector<std::unique_ptr<testing::Program>> singles;
  for (int i = 0; i < kSingle; ++i)
    singles.push_back(std::make_unique<testing::Program>(
        board.root(), std::vector<std::string>{"UP\\S" + std::to_string(i) + ".BIN", "GAMES",
                                               "single"}));
  for (auto& single : singles) EXPECT_EQ(single->Wait().exitCode, 0);
  const testing::Finished imported = import.Wait();
  EXPECT_EQ(imported.exitCode, kImportDone) << imported.errors;

  const Snapshot files = board.Files();
  EXPECT_EQ(testing::CheckCatalogue(files, "GAMES"), std::vector<std::string>{});
  const Bytes& catalogue = files.at("DB/GAMES.DAT");
  ASSERT_EQ(catalogue.size(), (kImported + kSingle) * 582u);
  std::set<std::int32_t> numbers;
  std::set<std::string> names;
  for (std::size_t i = 0; i < catalogue.size() / 582; ++i) {
    const auto entry = testing::DecodeEntry(catalogue, i);
    numbers.insert(entry.sequenceNumber);
    names.insert(TrimText(entry.fileName));
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kImported + kSingle));
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kImported + kSingle);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kImported + kSingle));
}

// A power cut after any operation of an import: whatever was flushed is
// there, and of the rest any prefix in the order it was written. No entry
// names text or a file that is not whole.
TEST(ImportPowerCut, NoEntryOutlivesWhatItPointsAt) {
  TestBoard board;
  testing::TempDir incoming;
  for (int i = 1; i <= 3; ++i)
    board::WriteBytes(incoming.path() / ("FILE" + std::to_string(i) + ".BIN"),
                      Bytes(500 + i, static_cast<std::uint8_t>(i)));
  const Snapshot before = board.Files();
  testing::WriteJournal journal(board.root());
  std::shared_ptr<TestHost> host;
  ASSERT_EQ(Import(board,
                   {"--description", "ONE LINE", "GAMES", fs::canonical(incoming.path()).string()},
                   &host, BatchLimits{}, [&](TestHost& made) { made.journal = &journal; }),
            kImportDone);
  EXPECT_EQ(journal.UnflushedAt(host->operations), 0);
  int states = 0;
  for (int k = 1; k <= host->operations; ++k) {
    for (const Snapshot& cut : journal.BoardsAfterPowerCut(before, k)) {
      ++states;
      const std::string context = "power cut after operation " + std::to_string(k) + " (" +
                                  host->calls[k - 1] + ")";
      EXPECT_EQ(testing::CheckCatalogue(cut, "GAMES"), std::vector<std::string>{}) << context;
      if (!cut.contains("DB/GAMES.DAT")) continue;
      const Bytes& catalogue = cut.at("DB/GAMES.DAT");
      EXPECT_EQ(catalogue.size() % 582, 0u) << context;
      for (std::size_t i = 0; i < catalogue.size() / 582; ++i) {
        const std::string name = TrimText(testing::DecodeEntry(catalogue, i).fileName);
        const auto placed = cut.find("FILES/GAMES/" + name);
        EXPECT_TRUE(placed != cut.end() &&
                    placed->second.size() ==
                        static_cast<std::size_t>(testing::DecodeEntry(catalogue, i).fileSize))
            << context << ": " << name << " is catalogued but not whole";
      }
    }
  }
  RecordProperty("power_cut_states", states);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// An import killed at any moment: no entry without its whole file and its
// text, no file half-written under its name; the next import goes on.
TEST(ImportKilled, AtAnyMomentItLeavesNoHalfOfAnything) {
  constexpr int kFiles = 40, kMoments = 12;
  testing::TempDir incoming;
  const fs::path in = fs::canonical(incoming.path());
  for (int i = 0; i < kFiles; ++i)
    board::WriteBytes(in / ("K" + std::to_string(i) + ".BIN"), Bytes(64 << 10, static_cast<std::uint8_t>(i)));
  const std::vector<std::string> args = {"--description", "KILLED", "GAMES", in.string()};
  auto started = std::chrono::steady_clock::now();
  {
    TestBoard board;
    ASSERT_EQ(testing::Program(board.root(), args, {}, QUILLET_IMPORT_BINARY).Wait().exitCode,
              kImportDone);
  }
  const auto whole = std::chrono::steady_clock::now() - started;
  for (int moment = 0; moment < kMoments; ++moment) {
    TestBoard board;
    {
      testing::Program run(board.root(), args, {}, QUILLET_IMPORT_BINARY);
      std::this_thread::sleep_for(whole * moment / kMoments);
      kill(run.pid(), SIGKILL);
      run.Wait();
    }
    const std::string context = "killed at moment " + std::to_string(moment);
    const Snapshot files = board.Files();
    EXPECT_EQ(testing::CheckCatalogue(files, "GAMES"), std::vector<std::string>{}) << context;
    std::set<std::string> catalogued;
    if (files.contains("DB/GAMES.DAT"))
      for (std::size_t i = 0; i < files.at("DB/GAMES.DAT").size() / 582; ++i)
        catalogued.insert(TrimText(testing::DecodeEntry(files.at("DB/GAMES.DAT"), i).fileName));
    for (const auto& [name, bytes] : files) {
      if (!name.starts_with("FILES/GAMES/")) continue;
      const std::string file = name.substr(12);
      if (file.starts_with(".quillet-")) continue;  // a kill's leftover, swept by the next run
      const int index = std::stoi(file.substr(1));
      EXPECT_EQ(bytes, Bytes(64 << 10, static_cast<std::uint8_t>(index))) << context << ": " << file;
    }
    for (const std::string& file : catalogued)
      EXPECT_TRUE(files.contains("FILES/GAMES/" + file)) << context << ": " << file;
    // The next import adds what is missing; a file a kill left uncatalogued
    // is refused as already there.
    const int next = testing::Program(board.root(), args, {}, QUILLET_IMPORT_BINARY).Wait().exitCode;
    EXPECT_TRUE(next == kImportDone || next == kImportSkipped) << context;
    EXPECT_EQ(testing::CheckCatalogue(board.Files(), "GAMES"), std::vector<std::string>{}) << context;
  }
}

}  // namespace
}  // namespace quillet
