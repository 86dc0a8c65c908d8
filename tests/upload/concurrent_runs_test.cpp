// Real processes uploading into one board at once, and runs killed at any
// moment of a large copy.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "testing/program.h"
#include "testing/entry_layout.h"
#include "testing/test_board.h"
#include "support/text_field.h"
#include "testing/upload_oracle.h"

namespace quillet {
namespace {

using testing::Bytes;
using testing::Program;
using testing::TestBoard;

TEST(ConcurrentRuns, ThirtyTwoRunsAtOnceKeepEveryUpload) {
  constexpr int kRuns = 32;
  TestBoard board;
  // Each file has its own length and fill byte, so content that ended up under another run's name
  // would show.
  for (int i = 0; i < kRuns; ++i)
    board.Put("UP\\F" + std::to_string(i) + ".ZIP", Bytes(4096 + i, static_cast<std::uint8_t>(i)));

  std::vector<std::unique_ptr<Program>> runs;
  // All the runs are started before any is waited for, so they overlap. Multiples of three copy
  // and the rest move; odd ones go to UTILS and even ones to GAMES. Run 4, for example, moves
  // F4.ZIP into GAMES.
  for (int i = 0; i < kRuns; ++i)
    runs.push_back(std::make_unique<Program>(
        board.root(), std::vector<std::string>{i % 3 ? "/M" : "/C",
                                               "UP\\F" + std::to_string(i) + ".ZIP",
                                               i % 2 ? "UTILS" : "GAMES", "upload",
                                               std::to_string(i)}));
  for (auto& run : runs) {
    const testing::Finished finished = run->Wait();
    EXPECT_EQ(finished.exitCode, 0) << finished.output;
    EXPECT_TRUE(finished.output.ends_with("Done!\r\n")) << finished.output;
  }

  const testing::Snapshot files = board.Files();
  std::set<std::int32_t> numbers;
  std::set<std::string> descriptions;
  for (const char* database : {"GAMES", "UTILS"}) {
    EXPECT_EQ(testing::CheckCatalogue(files, database), std::vector<std::string>{});
    const Bytes& catalogue = files.at(std::string("DB/") + database + ".DAT");
    // An entry is 582 bytes, and a remainder would mean a torn one, so the test stops before
    // decoding by index.
    ASSERT_EQ(catalogue.size() % 582, 0u);
    for (std::size_t i = 0; i < catalogue.size() / 582; ++i) {
      const testing::EntryFields entry = testing::DecodeEntry(catalogue, i);
      numbers.insert(entry.sequenceNumber);
      const std::string name = TrimText(entry.fileName);
      descriptions.insert(TrimText(entry.shortDescription));
      // stoi stops at the dot: "F7.ZIP" without its first letter gives 7, which leads back to the
      // run that sent the file.
      const int index = std::stoi(name.substr(1));
      EXPECT_EQ(database, std::string(index % 2 ? "UTILS" : "GAMES"));
      EXPECT_EQ(TrimText(entry.shortDescription), "UPLOAD " + std::to_string(index));
      EXPECT_EQ(files.at(std::string("FILES/") + database + "/" + name),
                Bytes(4096 + index, static_cast<std::uint8_t>(index)));
    }
  }
  // The numbers must be exactly 1 to 32 across both databases together. Two runs drawing the same
  // number would leave a gap in the set.
  std::set<std::int32_t> expected;
  for (int n = 1; n <= kRuns; ++n) expected.insert(n);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(descriptions.size(), static_cast<std::size_t>(kRuns));
  const Bytes& stats = files.at("DATA/STATHIVE.DAT");
  // Copies and moves, into either database, count alike here.
  EXPECT_EQ(stats[52], kRuns);
  EXPECT_EQ(stats[56], kRuns);
  // The sequence file holds the last number drawn as four bytes, lowest first.
  EXPECT_EQ(files.at("DATA/DBSEQ.DAT"), (Bytes{kRuns, 0, 0, 0}));
}

// Where a kill landed, from what the run held open just before it.
enum class Landing { kCopy, kCatalogue, kElsewhere };

// A copy in progress decides the answer at once, while an open catalogue file is only remembered,
// so a copy found later in the list still wins. With neither seen the answer is kElsewhere.
Landing WhereItIs(pid_t pid, const std::string& fileDirectory, std::uint64_t size) {
  Landing landing = Landing::kElsewhere;
  for (const testing::OpenFile& file : testing::OpenFilesOf(pid)) {
    // The added slash keeps out a neighbouring directory whose name merely begins the same way.
    const bool inFileDirectory = file.target.starts_with(fileDirectory + "/");
    // The copy in the making: unnamed, or under its temporary name, and not
    // yet whole.
    if (inFileDirectory && file.size < size &&
        (file.target.ends_with("(deleted)") || file.target.find("/.quillet-") != std::string::npos))
      return Landing::kCopy;
    if (file.target.ends_with("/DBSEQ.DAT") || file.target.ends_with("/GAMES.BIN") ||
        file.target.ends_with("/GAMES.DAT") || file.target.ends_with("/STATHIVE.DAT"))
      landing = Landing::kCatalogue;
  }
  return landing;
}

TEST(KilledRuns, ARunKilledAtAnyMomentLosesNothing) {
  // Eight mebibytes make the copy last long enough for kills to land inside it.
  const Bytes big(8 << 20, 'z');
  testing::UploadShape upload;
  upload.source = "UP/BIG.ZIP";
  upload.shortDescription = "big";
  const std::vector<std::string> args = {"UP\\BIG.ZIP", "GAMES", "big"};

  // How long a whole run takes here, to spread the kills over it.
  auto started = std::chrono::steady_clock::now();
  {
    TestBoard board;
    board.Put("UP\\BIG.ZIP", big);
    ASSERT_EQ(testing::RunProgram(board.root(), args).exitCode, 0);
  }
  // The time includes setting up the board, so the latest timed kills may come after the run has
  // ended.
  const auto whole = std::chrono::steady_clock::now() - started;

  // Kills spread over the run, then kills aimed by watching the run: at the
  // first sight of the copy in the making, and of a catalogue file open.
  constexpr int kSpread = 16, kAimed = 8;
  int inCopy = 0, inCatalogue = 0, completed = 0, moments = 0;
  // Rounds 0 to 15 kill by the clock, 16 to 23 aim at the copy and 24 to 31 at the catalogue. Each
  // starts from a fresh board, so no round inherits another's remains.
  for (; moments < kSpread + 2 * kAimed; ++moments) {
    TestBoard board;
    board.Put("UP\\BIG.ZIP", big);
    const testing::Snapshot before = board.Files();
    // Links in the path are resolved because this is compared as a prefix with the paths of the
    // run's open files.
    const std::string fileDirectory =
        std::filesystem::canonical(board.At("FILES\\GAMES")).string();
    {
      Program run(board.root(), args);
      Landing landing = Landing::kElsewhere;
      if (moments < kSpread) {
        // Round 0 kills at once, round 8 halfway through the measured time.
        std::this_thread::sleep_for(whole * moments / kSpread);
        landing = WhereItIs(run.pid(), fileDirectory, big.size());
      } else {
        const Landing aim = moments < kSpread + kAimed ? Landing::kCopy : Landing::kCatalogue;
        // Signal 0 sends nothing and only asks whether the process exists. A child that has ended
        // but has not been waited for still answers, so the limit on tries is what surely ends the
        // loop.
        for (int tries = 0; tries < 200000 && landing != aim && kill(run.pid(), 0) == 0; ++tries)
          landing = WhereItIs(run.pid(), fileDirectory, big.size());
      }
      kill(run.pid(), SIGKILL);
      const testing::Finished finished = run.Wait();
      // A run that finished before the signal reached it is not counted as a landing.
      if (finished.signal == SIGKILL) {
        inCopy += landing == Landing::kCopy;
        inCatalogue += landing == Landing::kCatalogue;
      }
    }
    bool complete = false;
    // The board is compared with its state just before the run, and complete reports whether the
    // upload counts as finished despite the kill.
    EXPECT_EQ(testing::CheckInterruptedUpload(before, board.Files(), upload.Killed(), &complete),
              std::vector<std::string>{})
        << "killed at moment " << moments;
    completed += complete;

    // A further upload to the same board must succeed, which shows that whatever the killed run
    // left behind does not block the next one.
    board.Put("UP\\NEXT.ZIP", Bytes(10, 'n'));
    EXPECT_EQ(testing::RunProgram(board.root(), {"UP\\NEXT.ZIP", "GAMES", "next"}).exitCode, 0);
    EXPECT_EQ(testing::CheckCatalogue(board.Files(), "GAMES"), std::vector<std::string>{});
  }
  // Without these two checks the test could pass although no kill ever hit the moments it is
  // about.
  EXPECT_GT(inCopy, 0) << "no kill landed inside the copy in " << moments << " tries";
  EXPECT_GT(inCatalogue, 0) << "no kill landed inside the catalogue step in " << moments << " tries";
  RecordProperty("kills", moments);
  RecordProperty("kills_in_copy", inCopy);
  RecordProperty("kills_in_catalogue", inCatalogue);
  RecordProperty("completed", completed);
}

}  // namespace
}  // namespace quillet
