// Whole uploads, in-process, against real boards in temporary directories.
#include "upload/run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/dos_error.h"
#include "support/text_field.h"
#include "testing/entry_layout.h"
#include "testing/expected_text.h"
#include "testing/test_board.h"
#include "testing/test_host.h"
#include "testing/board_files.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::DecodeEntry;
using testing::EntryFields;
using testing::Bytes;
using testing::BytesOf;
using testing::ChangesBetween;
using testing::RunIn;
using testing::TestBoard;
using testing::TestHost;
using testing::TextOf;

// Counts seconds from 1970-01-01 with the clock's wall time taken as it stands: 20810 days * 86400
// + 37815 (10:30:15) = 1798021815. No offset is applied for the zone, although the stamp beside it
// says EST, and the quarter second is dropped.
constexpr std::int32_t kUploadTime = 1798021815;  // 2026-12-23 10:30:15.25, the test clock
// Ends in spaces because entry fields are fixed in width. The field is two characters wider than
// this text, so the test that compares it whole appends two more.
constexpr std::string_view kStamp = "Wed Dec 23, 2026 10:30:15 EST         ";

// Reads a little-endian value. Each byte is widened to 32 unsigned bits before its shift, since a
// byte promoted to int could be shifted into the sign bit at 24. The at() calls throw on a file
// that is too short, so the test fails instead of reading past its end.
std::int32_t Int32At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::int32_t>(std::uint32_t{bytes.at(at)} | std::uint32_t{bytes.at(at + 1)} << 8 |
                                   std::uint32_t{bytes.at(at + 2)} << 16 |
                                   std::uint32_t{bytes.at(at + 3)} << 24);
}

// The inverse of Int32At: 41 becomes 41, 0, 0, 0. Going through the unsigned type keeps the shifts
// well defined for negative values too.
Bytes Int32Bytes(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// Gives each test a fresh board and one host on it. The order of the members matters: the host is
// built from the board's root, so the board must be declared first, and it is then also destroyed
// last.
class RunTest : public ::testing::Test {
 protected:
  // Several calls in one test share the host, so its counters and settings carry over, while the
  // output in the result is that of the one run: tests with many uploads expect a bare "Done!"
  // each time.
  testing::RunResult Run(std::string_view tail) { return RunIn(host_, tail); }

  TestBoard board_;
  TestHost host_{board_.root()};
};

// Pins down the stored form of an upload from a board that has no catalogue, counter or statistics
// yet. The words are typed in lower case to show that the file, the database and the description
// are all stored in upper case.
TEST_F(RunTest, TheFirstUploadOnABoardCreatesEveryFileItWrites) {
  const testing::Snapshot before = board_.Files();
  const auto result = Run("up\\game.zip games A fine game");
  EXPECT_EQ(result.output, "Done!\r\n");
  EXPECT_EQ(result.outcome.ending, Ending::kDone);
  EXPECT_EQ(result.outcome.exitCode, 0);
  // A file left open would go unnoticed in the contents compared below, so the host's count of
  // open files is checked apart.
  EXPECT_EQ(host_.openFiles(), 0);

  // The list must match exactly: a stray temporary file, or a change to the source or the
  // configuration, would add a line to it and fail the test.
  EXPECT_EQ(ChangesBetween(before, board_.Files()),
            (std::vector<std::string>{"+DATA/DBSEQ.DAT", "+DATA/STATHIVE.DAT", "+DB/GAMES.BIN",
                                      "+DB/GAMES.DAT", "+FILES/GAMES/GAME.ZIP"}));
  EXPECT_EQ(board_.Get("FILES\\GAMES\\GAME.ZIP"), TestBoard::GameZip());
  EXPECT_EQ(board_.Get("UP\\GAME.ZIP"), TestBoard::GameZip());
  EXPECT_EQ(board_.Get("DATA\\DBSEQ.DAT"), Int32Bytes(1));
  EXPECT_EQ(TextOf(board_.Get("DB\\GAMES.BIN")),
            testing::StoredDescription("A FINE GAME"));

  const Bytes catalogue = board_.Get("DB\\GAMES.DAT");
  // One entry takes 582 bytes. This is an ASSERT because decoding an entry from a shorter file
  // would make no sense.
  ASSERT_EQ(catalogue.size(), 582u);
  const EntryFields entry = DecodeEntry(catalogue, 0);
  EXPECT_EQ(entry.uploaderName, "Ada Sysop" + std::string(31, ' '));
  EXPECT_EQ(entry.uploadTime, kUploadTime);
  EXPECT_EQ(entry.sequenceNumber, 1);
  EXPECT_EQ(entry.shortDescription, "A FINE GAME" + std::string(53, ' '));
  EXPECT_EQ(entry.uploadStamp, std::string(kStamp) + "  ");
  EXPECT_EQ(entry.fileSize, 1000);
  EXPECT_EQ(entry.fileName, "GAME.ZIP    ");
  EXPECT_EQ(entry.databaseName, "GAMES   ");
  // Offsets into the description file count from 1, so the first description of an empty store
  // lies at 1, not 0.
  EXPECT_EQ(entry.descriptionOffset, 1);
  // The stored text is 30 bytes longer than the description itself: 11 characters of "A FINE GAME"
  // give 41.
  EXPECT_EQ(entry.descriptionLength, 41);

  const Bytes stats = board_.Get("DATA\\STATHIVE.DAT");
  // The statistics file is one record of 84 bytes with two 32-bit counters, at 52 and 56. Each
  // goes from 0 to 1, which touches only its low byte, and the rest of a new record is zero.
  Bytes expectedStats(84, 0);
  expectedStats[52] = 1;
  expectedStats[56] = 1;
  EXPECT_EQ(stats, expectedStats);
}

// Without /M the source stays, as the first test shows; with it the source is gone once the copy
// is in place. No description is given here, so the stored text is just the 30 bytes that surround
// one.
TEST_F(RunTest, MoveModeDeletesTheSourceAfterTheCopy) {
  const auto result = Run("/M UP\\GAME.ZIP GAMES");
  EXPECT_EQ(result.output, "Done!\r\n");
  EXPECT_FALSE(board_.Has("UP\\GAME.ZIP"));
  EXPECT_EQ(board_.Get("FILES\\GAMES\\GAME.ZIP"), TestBoard::GameZip());
  EXPECT_EQ(DecodeEntry(board_.Get("DB\\GAMES.DAT"), 0).descriptionLength, 30);
}

// Every way a run can end with a message of its own, in the order the run
// checks them. Each leaves the board exactly as it was.
TEST_F(RunTest, EachRefusalPrintsItsLineAndChangesNothing) {
  struct Case {
    const char* name;
    // Runs on a fresh board before the snapshot is taken, so what it changes does not count as a
    // change made by the run.
    std::function<void(TestBoard&)> arrange;
    std::string_view tail;
    std::string output;
    int exitCode;            // 1: this file refused; 2: the set-up or the command line
    std::string diagnostic;  // what the line on standard error must say
  };
  // The usage text comes from the shared test helper, so the cases for a short command line need
  // no copy of it here.
  const std::string usage = testing::UsageText();
  auto nothing = [](TestBoard&) {};
  using Databases = std::vector<std::pair<std::string, std::string>>;
  // Builds a step that replaces DATABASE.CFG with the given records, in order. The list is
  // captured by value because the returned function is called long after this one has ended.
  // extraBytes adds spaces after the last record, which leaves a piece too short to be a record.
  auto databases = [](Databases list, std::size_t extraBytes = 0) {
    return [list, extraBytes](TestBoard& b) {
      Bytes all;
      for (const auto& [name, path] : list) {
        const Bytes record = board::DatabaseConfigRecord(name, path);
        all.insert(all.end(), record.begin(), record.end());
      }
      all.insert(all.end(), extraBytes, ' ');
      b.Put("DATABASE.CFG", all);
    };
  };
  // Some cases hold two faults to fix which is reported first: with both the source and
  // DATABASE.CFG missing, the source is named. Database names must match exactly, so "games" or a
  // name padded with zero bytes is not GAMES, and the first matching record decides even when a
  // later one has a usable path. The zero-padded name is built with an explicit length, since the
  // literal alone would end at its first zero.
  const Case cases[] = {
      {"no words", nothing, "", usage, 2, "give the file to upload and the database"},
      {"one word", nothing, "UP\\GAME.ZIP", usage, 2, "give the file to upload and the database"},
      {"wildcard", nothing, "UP\\*.ZIP GAMES", "Filenames cannot contain * or ?\r\n", 1,
       "UP\\*.ZIP: a file name may not hold * or ?"},
      {"no MAIN.CFG", [](TestBoard& b) { b.Remove("MAIN.CFG"); }, "UP\\GAME.ZIP GAMES",
       "Error - MAIN.CFG is missing.\r\n", 2,
       "MAIN.CFG) is missing or empty; run quillet in the board's main directory"},
      {"empty MAIN.CFG", [](TestBoard& b) { b.Put("MAIN.CFG", {}); }, "UP\\GAME.ZIP GAMES",
       "Error - MAIN.CFG is missing.\r\n", 2,
       "MAIN.CFG) is missing or empty; run quillet in the board's main directory"},
      {"no SYSPATHS.CFG", [](TestBoard& b) { b.Remove("SYSPATHS.CFG"); }, "UP\\GAME.ZIP GAMES",
       "Error - SYSPATHS.CFG is missing.\r\n", 2, "SYSPATHS.CFG"},
      {"no USERFILE.DAT", [](TestBoard& b) { b.Remove("DATA\\USERFILE.DAT"); },
       "UP\\GAME.ZIP GAMES", "Error - USERFILE.DAT is missing.\r\n", 2,
       "check the data directory in SYSPATHS.CFG"},
      {"no source", nothing, "UP\\NONE.ZIP GAMES", "Error - File: UP\\NONE.ZIP, not found.\r\n", 1,
       "the file to upload is not there, or is empty"},
      {"empty source", [](TestBoard& b) { b.Put("UP\\EMPTY.ZIP", {}); }, "UP\\EMPTY.ZIP GAMES",
       "Error - File: UP\\EMPTY.ZIP, not found.\r\n", 1, "UP\\EMPTY.ZIP ("},
      {"no source nor DATABASE.CFG", [](TestBoard& b) { b.Remove("DATABASE.CFG"); },
       "UP\\NONE.ZIP GAMES", "Error - File: UP\\NONE.ZIP, not found.\r\n", 1,
       "the file to upload is not there, or is empty"},
      {"no DATABASE.CFG", [](TestBoard& b) { b.Remove("DATABASE.CFG"); }, "UP\\GAME.ZIP GAMES",
       "Error - DATABASE.CFG is missing.\r\n", 2, "DATABASE.CFG"},
      {"unknown database", nothing, "UP\\GAME.ZIP TEXTS",
       "Error - Specified Database is not configured in Setwright.\r\n", 2,
       "database TEXTS is not configured; the board has GAMES, UTILS"},
      {"configured in lower case", databases({{"games", "FILES\\GAMES"}}), "UP\\GAME.ZIP GAMES",
       "Error - Specified Database is not configured in Setwright.\r\n", 2,
       "database GAMES is not configured"},
      {"name padded with zero bytes", databases({{std::string("GAMES\0\0\0", 8), "FILES\\GAMES"}}),
       "UP\\GAME.ZIP GAMES", "Error - Specified Database is not configured in Setwright.\r\n", 2,
       "database GAMES is not configured"},
      {"only in an incomplete tail", databases({{"UTILS", "FILES\\UTILS"}}, 130),
       "UP\\GAME.ZIP GAMES", "Error - Specified Database is not configured in Setwright.\r\n", 2,
       "database GAMES is not configured"},
      {"blank file path", databases({{"GAMES", ""}}), "UP\\GAME.ZIP GAMES",
       "Error - Database has no path configured.\r\n", 2,
       "database GAMES has no file directory"},
      {"first match wins", databases({{"GAMES", " "}, {"GAMES", "FILES\\GAMES"}}),
       "UP\\GAME.ZIP GAMES", "Error - Database has no path configured.\r\n", 2,
       "database GAMES has no file directory"},
      {"already there", [](TestBoard& b) { b.Put("FILES\\GAMES\\GAME.ZIP", {1}); },
       "/M UP\\GAME.ZIP GAMES", "Error - Specified filename already exists.\r\n", 1,
       "is already in the database GAMES; rename the upload"},
      {"already there in another case", [](TestBoard& b) { b.Put("FILES\\GAMES\\game.zip", {1}); },
       "UP\\GAME.ZIP GAMES", "Error - Specified filename already exists.\r\n", 1,
       "is already in the database GAMES; rename the upload"},
      {"source inside the file directory", [](TestBoard& b) { b.Put("FILES\\GAMES\\OLD.ZIP", {1}); },
       "FILES\\GAMES\\OLD.ZIP GAMES", "Error - Specified filename already exists.\r\n", 1,
       "is already in the database GAMES; rename the upload"},
  };
  for (const Case& c : cases) {
    // A new board for each case, since an arranged fault would otherwise carry over into the next
    // one.
    TestBoard board;
    c.arrange(board);
    // Taken after arrange and before the run: only then does an empty list of changes speak for
    // the run alone.
    const testing::Snapshot before = board.Files();
    TestHost host(board.root());
    const auto result = RunIn(host, c.tail);
    EXPECT_EQ(result.output, c.output) << c.name;
    EXPECT_EQ(result.outcome.ending, Ending::kRefused) << c.name;
    EXPECT_EQ(result.outcome.exitCode, c.exitCode) << c.name;
    // One line on standard error, beside the unchanged output.
    EXPECT_TRUE(host.errors.starts_with("quillet: ")) << c.name << ": " << host.errors;
    EXPECT_EQ(std::count(host.errors.begin(), host.errors.end(), '\n'), 1) << c.name;
    // Only a part of the line is compared, because the board lies in a temporary directory whose
    // path differs from run to run.
    EXPECT_NE(host.errors.find(c.diagnostic), std::string::npos) << c.name << ": " << host.errors;
    // This also covers the refused case with /M: its source must still be there, since nothing was
    // copied.
    EXPECT_EQ(ChangesBetween(before, board.Files()), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(host.openFiles(), 0) << c.name;
  }
}

TEST_F(RunTest, ACopyThatDoesNotArriveRemovesThePlaceholder) {
  // The source vanishes just before the copy: the interpreter's COPY finds
  // nothing and the destination stays empty.
  host_.beforeOperation = [&](int) {
    const std::string& call = host_.calls.back();
    // A move may go through a link instead of the interpreter's command, so both calls are
    // watched; with only one of them the source could still arrive by the other way.
    if (call.starts_with("RunCommand") || call.starts_with("MoveByLink")) board_.Remove("UP\\GAME.ZIP");
  };
  // Run with /M, where a copy wrongly taken for done would go on to delete the source and record
  // the upload.
  const auto result = Run("/M UP\\GAME.ZIP GAMES");
  EXPECT_EQ(result.output, "Error - Destination directory does not exist.\r\n");
  EXPECT_EQ(result.outcome.exitCode, 1);
  EXPECT_FALSE(board_.Has("FILES\\GAMES\\GAME.ZIP"));
  // No catalogue exists afterwards, so the arrival of the file is checked before any entry is
  // written.
  EXPECT_FALSE(board_.Has("DB\\GAMES.DAT"));
}

// A file of zero bytes does not count as already there, whereas one byte is enough for a refusal
// in the cases above. A placeholder left by a broken run therefore does not block the name.
TEST_F(RunTest, AnEmptyFileOfTheSameNameIsReplaced) {
  board_.Put("FILES\\GAMES\\GAME.ZIP", {});
  EXPECT_EQ(Run("UP\\GAME.ZIP GAMES").output, "Done!\r\n");
  EXPECT_EQ(board_.Get("FILES\\GAMES\\GAME.ZIP"), TestBoard::GameZip());
}

// Starts from files that already hold data, each of a size that would show a wrong position. The
// upload and the old description store are both 100,000 bytes, more than 16 bits can count, so a
// size or an offset cut to 16 bits fails too.
TEST_F(RunTest, EachCounterAndStoreGrowsFromWhatTheBoardHeld) {
  board_.Put("DATA\\DBSEQ.DAT", Int32Bytes(41));
  // 1000 bytes are one whole entry of 582 and a piece of 418. The new entry goes to 1 * 582, over
  // the piece, and the file ends at 2 * 582 = 1164.
  Bytes oldCatalogue(1000);
  // A running pattern instead of one repeated value, so that bytes moved within the first entry
  // would be noticed.
  for (std::size_t i = 0; i < oldCatalogue.size(); ++i) oldCatalogue[i] = std::uint8_t(i);
  board_.Put("DB\\GAMES.DAT", oldCatalogue);
  board_.Put("DB\\GAMES.BIN", Bytes(100000, 'x'));
  // Longer than the 84-byte record and filled with a value other than zero: anything written
  // outside the two counters, or a file cut back to 84 bytes, shows up in the comparison.
  Bytes stats(100, 0xEE);
  const Bytes nine = Int32Bytes(9), three = Int32Bytes(3);
  std::copy(nine.begin(), nine.end(), stats.begin() + 52);
  std::copy(three.begin(), three.end(), stats.begin() + 56);
  board_.Put("DATA\\STATHIVE.DAT", stats);
  board_.Put("UP\\BIG.ZIP", Bytes(100000, 'b'));
  // Exactly the 64 characters the short description holds, so it must come back without padding
  // and without loss.
  const std::string description(64, 'D');

  EXPECT_EQ(Run("UP\\BIG.ZIP GAMES " + description).output, "Done!\r\n");

  EXPECT_EQ(board_.Get("DATA\\DBSEQ.DAT"), Int32Bytes(42));
  const Bytes catalogue = board_.Get("DB\\GAMES.DAT");
  ASSERT_EQ(catalogue.size(), 1164u);
  EXPECT_TRUE(std::equal(catalogue.begin(), catalogue.begin() + 582, oldCatalogue.begin()));
  const EntryFields entry = DecodeEntry(catalogue, 1);
  EXPECT_EQ(entry.sequenceNumber, 42);
  EXPECT_EQ(entry.fileSize, 100000);
  EXPECT_EQ(entry.shortDescription, description);
  // The old store ends at byte 100000 and offsets count from 1, so the new text begins at 100001.
  // Its length is 64 + 30 = 94.
  EXPECT_EQ(entry.descriptionOffset, 100001);
  EXPECT_EQ(entry.descriptionLength, 94);
  const Bytes store = board_.Get("DB\\GAMES.BIN");
  EXPECT_EQ(store.size(), 100000u + 94u);
  EXPECT_EQ(TextOf(Bytes(store.begin() + 100000, store.end())),
            testing::StoredDescription(description));

  // Only the low bytes change, 9 to 10 and 3 to 4, as neither addition carries into the next byte.
  Bytes expectedStats = stats;
  expectedStats[52] = 10;
  expectedStats[56] = 4;
  EXPECT_EQ(board_.Get("DATA\\STATHIVE.DAT"), expectedStats);
}

// The 40 bytes present are kept and the record is filled up with zeros to 84. Both counters lie
// beyond byte 40, so they count from 0.
TEST_F(RunTest, AShortStatisticsFileGrowsToOneRecord) {
  board_.Put("DATA\\STATHIVE.DAT", Bytes(40, 0x11));
  EXPECT_EQ(Run("UP\\GAME.ZIP GAMES").output, "Done!\r\n");
  Bytes expected(84, 0);
  std::fill(expected.begin(), expected.begin() + 40, 0x11);
  expected[52] = 1;
  expected[56] = 1;
  EXPECT_EQ(board_.Get("DATA\\STATHIVE.DAT"), expected);
}

// Mixes two databases, both modes and awkward descriptions, then follows each entry to its text.
// Entries and texts are written to separate files, so an error in an offset or a length would show
// only here, where several follow each other.
TEST_F(RunTest, EveryEntryOfSeveralUploadsFindsItsOwnDescription) {
  struct Upload {
    std::string file;
    std::string database;
    std::string description;
  };
  // The 70 characters exceed the 64 of the short description, one description is empty and one has
  // double spaces.
  const Upload uploads[] = {
      {"A.ZIP", "GAMES", "first"},        {"B.ZIP", "UTILS", ""},
      {"C.ZIP", "GAMES", std::string(70, 'c')}, {"D.ZIP", "UTILS", "four  words  here  now"},
      {"E.ZIP", "GAMES", "last one"},
  };
  int number = 0;
  for (const Upload& upload : uploads) {
    // Each file gets a length and a filler of its own, from 100 bytes of 0 to 104 bytes of 4.
    board_.Put("UP\\" + upload.file, Bytes(100 + number, std::uint8_t(number)));
    // Odd uploads move and even ones copy, so both modes write to the same files in turn.
    const std::string mode = number % 2 ? "/M " : "";
    EXPECT_EQ(Run(mode + "UP\\" + upload.file + " " + upload.database + " " + upload.description).output,
              "Done!\r\n");
    ++number;
  }
  int entries = 0;
  for (const char* database : {"GAMES", "UTILS"}) {
    const Bytes catalogue = board_.Get(std::string("DB\\") + database + ".DAT");
    const Bytes store = board_.Get(std::string("DB\\") + database + ".BIN");
    // The loop below divides by the size of an entry; a partial entry at the end would be skipped
    // in silence without this check.
    ASSERT_EQ(catalogue.size() % 582, 0u);
    std::size_t end = 0;
    for (std::size_t i = 0; i < catalogue.size() / 582; ++i, ++entries) {
      const EntryFields entry = DecodeEntry(catalogue, i);
      // Turns the offset, which counts from 1, into an index from 0.
      const auto from = static_cast<std::size_t>(entry.descriptionOffset - 1);
      const std::string text = TextOf(Bytes(store.begin() + from, store.begin() + from + entry.descriptionLength));
      const std::string shortDescription = TrimText(entry.shortDescription);
      // The expected text is built from the entry's own short description, not from what was
      // typed. The stored text must therefore agree with the entry after any cut or change of
      // case: for the 70 characters, with the part that fits the field.
      EXPECT_EQ(text, testing::StoredDescription(shortDescription)) << database << " " << i;
      // Each text must begin where the one before ended, so neither a gap nor an overlap passes.
      EXPECT_EQ(from, end);
      end = from + static_cast<std::size_t>(entry.descriptionLength);
    }
    // After the last entry nothing may be left over: every byte of the store belongs to some
    // entry.
    EXPECT_EQ(end, store.size());
  }
  EXPECT_EQ(entries, 5);
  EXPECT_EQ(board_.Get("DATA\\DBSEQ.DAT"), Int32Bytes(5));
  EXPECT_EQ(Int32At(board_.Get("DATA\\STATHIVE.DAT"), 52), 5);
  // The sequence runs across all databases. D.ZIP is the second entry in UTILS but the fourth
  // upload on the board, so it carries 4.
  EXPECT_EQ(DecodeEntry(board_.Get("DB\\UTILS.DAT"), 1).sequenceNumber, 4);
}

// The names in the configuration and on the command line differ in case from those on disk, and
// each must still be found. This needs a file system that tells case apart; on another the last
// check would find "data" under the name "DATA".
TEST(RunOnABoard, ABoardWhoseNamesLieInLowerCaseWorks) {
  board::BoardSpec plan = TestBoard::DefaultSpec();
  plan.dataPath = "data";
  plan.databasePath = "db";
  plan.databases = {{"GAMES", "files\\games"}};
  TestBoard board(plan);
  for (const char* name : {"MAIN.CFG", "SYSPATHS.CFG", "DATABASE.CFG"}) {
    std::string lower(name);
    // The cast to unsigned char is required: tolower is undefined for a negative char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::rename(board.root() / name, board.root() / lower);
  }
  fs::rename(board.root() / "data/USERFILE.DAT", board.root() / "data/userfile.dat");
  fs::rename(board.root() / "UP", board.root() / "up");
  fs::rename(board.root() / "up/GAME.ZIP", board.root() / "up/game.zip");
  // The configuration names the directories in upper case.
  board.Put("sysPaths.cfg", board::SystemPathsRecord("DATA", "DB"));
  board.Put("database.cfg", board::DatabaseConfigRecord("GAMES", "FILES\\GAMES"));
  // fs::remove returns false for a name that is not there and does not throw, so these two lines
  // hold whether or not the upper-case names exist at this point.
  fs::remove(board.root() / "SYSPATHS.CFG");
  fs::remove(board.root() / "DATABASE.CFG");

  TestHost host(board.root());
  EXPECT_EQ(RunIn(host, "up\\game.zip games").output, "Done!\r\n");
  // The new file gets its name in upper case although it was typed in lower case, while the
  // directories that exist keep their own spelling.
  EXPECT_EQ(board::ReadBytes(board.root() / "files/games/GAME.ZIP"), TestBoard::GameZip());
  EXPECT_TRUE(fs::exists(board.root() / "db/GAMES.DAT"));
  EXPECT_TRUE(fs::exists(board.root() / "data/DBSEQ.DAT"));
  // Guards against a second directory being made beside "data", which would split the board's
  // files between the two.
  EXPECT_FALSE(fs::exists(board.root() / "DATA"));
}

// A failure differs from a refusal: it ends with kFailed, a report that names the module and an
// address, and the error's own number as the exit code, 76 for a path not found.
TEST_F(RunTest, AFailureEndsTheRunWithTheReportAndItsNumber) {
  board_.Put("SYSPATHS.CFG", board::SystemPathsRecord("NOWHERE", "DB"));
  const auto result = Run("UP\\GAME.ZIP GAMES");
  ASSERT_TRUE(result.output.starts_with("\r\nPath not found in module QUILLET  at address "))
      << result.output;
  // The digits of the address are left open and only their number is checked; the zeros stand in
  // for any address of that form.
  EXPECT_EQ(result.output.size(), std::string("\r\nPath not found in module QUILLET  at address 0000:0000\r\n").size());
  EXPECT_EQ(result.outcome.ending, Ending::kFailed);
  EXPECT_EQ(result.outcome.exitCode, 76);
  // The host is not interactive here, so a run started from a script never stops to wait for a
  // key.
  EXPECT_EQ(host_.keysAwaited, 0);
  EXPECT_EQ(host_.console.find("Error - "), std::string::npos);
}

// Each probe of the configuration reports a place of its own, so that the
// address tells a missing data directory from a missing source directory.
TEST_F(RunTest, EachProbeThatFailsNamesItsOwnPlace) {
  // Takes what follows the last space, which is the address and the line end. The line end is the
  // same in both reports, so it does not affect the comparison.
  auto addressOf = [](const std::string& output) { return output.substr(output.rfind(' ') + 1); };
  // Must run before SYSPATHS.CFG is changed. The data directory is checked ahead of the source, so
  // afterwards both runs would stop at the same place.
  const std::string sourceMissing = Run("UP\\NOWHERE\\GAME.ZIP GAMES").output;
  board_.Put("SYSPATHS.CFG", board::SystemPathsRecord("NOWHERE", "DB"));
  const std::string dataMissing = Run("UP\\GAME.ZIP GAMES").output;
  ASSERT_TRUE(sourceMissing.starts_with("\r\nPath not found")) << sourceMissing;
  ASSERT_TRUE(dataMissing.starts_with("\r\nPath not found")) << dataMissing;
  EXPECT_NE(addressOf(sourceMissing), addressOf(dataMissing));
}

// A clock read twice across midnight would store one day's time beside the
// next day's stamp; one reading gives both fields.
TEST_F(RunTest, TheEntrysTimeAndStampComeFromOneReadingOfTheClock) {
  host_.clock = {2026, 12, 23, 23, 59, 59, 40};
  host_.laterClock = LocalTime{2026, 12, 24, 0, 0, 0, 10};
  ASSERT_EQ(Run("UP\\GAME.ZIP GAMES").output, "Done!\r\n");
  const EntryFields entry = DecodeEntry(board_.Get("DB\\GAMES.DAT"), 0);
  // The clock is moved from 10:30:15 to 23:59:59 on the same day: 13 * 3600 + 29 * 60 + 44 = 48584
  // seconds, giving 1798070399, one second before midnight.
  EXPECT_EQ(entry.uploadTime, kUploadTime + (23 - 10) * 3600 + (59 - 30) * 60 + (59 - 15));
  EXPECT_EQ(TrimText(entry.uploadStamp), "Wed Dec 23, 2026 23:59:59 EST");
  // Counts the readings as well, since two readings could still agree whenever they fall in the
  // same second.
  EXPECT_EQ(host_.clockReadings, 1);
}

// The same failure as above, but at a console: the report gains a line asking for a key, and
// exactly one key is awaited.
TEST_F(RunTest, AtAConsoleTheReportWaitsForAKey) {
  host_.interactive = true;
  board_.Put("SYSPATHS.CFG", board::SystemPathsRecord("NOWHERE", "DB"));
  const auto result = Run("UP\\GAME.ZIP GAMES");
  EXPECT_TRUE(result.output.ends_with("\r\n\r\nHit any key to return to system\r\n")) << result.output;
  EXPECT_EQ(host_.keysAwaited, 1);
}

TEST(RunOnABoard, ABoardLockedTooLongEndsTheRunHavingChangedNothing) {
  TestBoard board;
  posix::PosixHostOptions options;
  // Shortens the wait for the lock, so that the test gives up after 50 milliseconds.
  options.lockTimeout = std::chrono::milliseconds(50);
  TestHost host(board.root(), options);
  const testing::Snapshot before = board.Files();
  // Declared outside the block so that the result outlives the lock, which is released at the
  // closing brace.
  testing::RunResult result;
  {
    const testing::BoardLockHolder held(board.At("DATA"));  // another run is busy
    result = RunIn(host, "/M UP\\GAME.ZIP GAMES");
  }
  EXPECT_NE(host.errors.find("another upload holds the board"), std::string::npos) << host.errors;
  EXPECT_TRUE(result.output.starts_with("\r\nPermission denied in module QUILLET ")) << result.output;
  EXPECT_EQ(result.outcome.exitCode, dos_error::kPermissionDenied);
  EXPECT_EQ(ChangesBetween(before, board.Files()), std::vector<std::string>{});

  // Once the lock is gone the same command succeeds, which shows that the run that gave up kept no
  // lock and left the source in place despite /M.
  TestHost next(board.root(), options);
  EXPECT_EQ(RunIn(next, "/M UP\\GAME.ZIP GAMES").output, "Done!\r\n");
}

// One name has a slash in it, the other has nine characters before the dot where DOS allows eight.
// Both end with the number for a bad file name before anything on the board changes.
TEST_F(RunTest, ABaseNameThatIsNoDosNameIsABadFileName) {
  for (const char* tail : {"UP/GAME.ZIP GAMES", "UP\\LONGNAME1.ZIP GAMES"}) {
    board_.Put("UP\\LONGNAME1.ZIP", {1});
    // Taken inside the loop after the Put, so the file just added is not counted as a change by
    // the run.
    const testing::Snapshot before = board_.Files();
    const auto result = Run(tail);
    EXPECT_EQ(result.outcome.exitCode, dos_error::kBadFileName) << tail << result.output;
    EXPECT_EQ(ChangesBetween(before, board_.Files()), std::vector<std::string>{}) << tail;
  }
}

// A shell would replace $(ID) and `ID` by a command's output and end the command at &. Each file
// must arrive under its literal name, with its own bytes.
TEST_F(RunTest, NamesWithShellCharactersAreOnlyNames) {
  board_.Put("UP\\$(ID)&.ZIP", {1, 2, 3});
  board_.Put("UP\\`ID`.ZIP", {4});
  EXPECT_EQ(Run("UP\\$(ID)&.ZIP GAMES").output, "Done!\r\n");
  EXPECT_EQ(Run("UP\\`ID`.ZIP GAMES").output, "Done!\r\n");
  EXPECT_EQ(board_.Get("FILES\\GAMES\\$(ID)&.ZIP"), (Bytes{1, 2, 3}));
  EXPECT_EQ(board_.Get("FILES\\GAMES\\`ID`.ZIP"), (Bytes{4}));
}

// The interpreter that COMSPEC names gets the command; this one records it
// and copies nothing.
class ComspecTest : public ::testing::Test {
 protected:
  // Writes the recording script into the board itself, so that a COMSPEC such as C:\BIN\RECORD
  // leads to it once C: stands for the board's root.
  ComspecTest() {
    const fs::path script = board_.At("BIN\\RECORD");
    fs::create_directories(script.parent_path());
    // Each argument is followed by |, which shows where one ends and the next begins. readlink
    // inherits the script's standard input, so its own descriptor 0 tells what the interpreter was
    // given to read. The stream is a temporary and is closed at the end of the statement, before
    // anything runs the script.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/ARGS.TXT\"\n"
                          << "readlink /proc/self/fd/0 > \"$(dirname \"$0\")/STDIN.TXT\"\n";
    // A file made through a stream is not executable, so the right to run it is added here, before
    // the copies are made from it.
    fs::permissions(script, fs::perms::owner_all);
    // The same, under a shell's name, cmd.exe's and COMMAND.COM's.
    for (const char* name : {"BIN\\SH", "BIN\\CMD", "BIN\\COMMAND.COM"})
      fs::copy_file(script, board_.At(name));
  }
  // Maps C: to the board, at index 2 of the drive table. The root is made canonical, so no
  // symbolic link on the way to the temporary directory remains in it.
  posix::PosixHostOptions Options(std::string comspec) {
    posix::PosixHostOptions options;
    options.driveRoots['C' - 'A'] = fs::canonical(board_.root()).string();
    options.comspec = std::move(comspec);
    return options;
  }
  TestBoard board_;
};

TEST_F(ComspecTest, TheInterpreterGetsTheCommandAsTheBoardSpellsIt) {
  board_.Put("DATABASE.CFG", board::DatabaseConfigRecord("GAMES", "C:\\FILES\\GAMES"));
  TestHost host(board_.root(), Options("C:\\BIN\\RECORD"));
  const auto result = RunIn(host, "c:\\up\\game.zip games");
  // The whole command arrives as a single argument after /C, redirection included, with the typed
  // names in upper case.
  EXPECT_EQ(TextOf(board_.Get("BIN\\ARGS.TXT")), "/C|COPY C:\\UP\\GAME.ZIP C:\\FILES\\GAMES > nul.|");
  // The recorder exits without copying, so the run judges by the missing file and reports that,
  // even though the command was started.
  EXPECT_EQ(result.output, "Error - Destination directory does not exist.\r\n");
  EXPECT_FALSE(board_.Has("FILES\\GAMES\\GAME.ZIP"));
}

// A name that holds what cmd.exe reads goes in quotes, a shell gets its
// own, and a name no quotes keep from the interpreter is refused before
// anything is started. The interpreter reads nothing but the null device.
TEST_F(ComspecTest, NamesReachTheInterpreterAsNamesOrAreRefused) {
  board_.Put("DATABASE.CFG", board::DatabaseConfigRecord("GAMES", "C:\\FILES\\GAMES"));
  struct Case {
    const char* comspec;
    const char* name;  // in UP
    const char* args;  // empty: refused, nothing started
    const char* why;   // the refusal's words
  };
  // RECORD stands for an interpreter of no known name. There a pair of % or ! is refused, as
  // quotes would not stop its expansion, but the single % of 100%.ZIP passes. CMD takes ! because
  // /V:OFF turns off delayed expansion. For SH both names go in single quotes, and a quote inside
  // is closed, escaped and reopened: %A'!.ZIP becomes %A'\''!.ZIP between the outer quotes.
  const Case cases[] = {
      {"C:\\BIN\\RECORD", "GAME.ZIP", "/C|COPY C:\\UP\\GAME.ZIP C:\\FILES\\GAMES > nul.|", ""},
      {"C:\\BIN\\RECORD", "X&DEL.ZIP", "/C|COPY \"C:\\UP\\X&DEL.ZIP\" C:\\FILES\\GAMES > nul.|", ""},
      {"C:\\BIN\\RECORD", "(^)'.ZIP", "/C|COPY \"C:\\UP\\(^)'.ZIP\" C:\\FILES\\GAMES > nul.|", ""},
      {"C:\\BIN\\RECORD", "A%PATH%.ZIP", "", "the name C:\\UP\\A%PATH%.ZIP holds %"},
      {"C:\\BIN\\RECORD", "!X!.ZIP", "", "the name C:\\UP\\!X!.ZIP holds !"},
      {"C:\\BIN\\CMD", "!X!.ZIP", "/V:OFF|/C|COPY \"C:\\UP\\!X!.ZIP\" C:\\FILES\\GAMES > nul.|", ""},
      {"C:\\BIN\\CMD", "%X%.ZIP", "", "the name C:\\UP\\%X%.ZIP holds %"},
      // COMMAND.COM knows no quotes and reads none of these.
      {"C:\\BIN\\COMMAND.COM", "%X%&!.ZIP", "/C|COPY C:\\UP\\%X%&!.ZIP C:\\FILES\\GAMES > nul.|", ""},
      {"C:\\BIN\\RECORD", "100%.ZIP", "/C|COPY \"C:\\UP\\100%.ZIP\" C:\\FILES\\GAMES > nul.|", ""},
      {"C:\\BIN\\SH", "X&DEL.ZIP", "/C|COPY 'C:\\UP\\X&DEL.ZIP' 'C:\\FILES\\GAMES' > nul.|", ""},
      {"C:\\BIN\\SH", "%A'!.ZIP", "/C|COPY 'C:\\UP\\%A'\\''!.ZIP' 'C:\\FILES\\GAMES' > nul.|", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.comspec) + " " + c.name);
    // Removes the records of the case before; otherwise an interpreter that was never started
    // would seem to have received the last command.
    fs::remove(board_.At("BIN\\ARGS.TXT"));
    fs::remove(board_.At("BIN\\STDIN.TXT"));
    board_.Put(std::string("UP\\") + c.name, {1});
    TestHost host(board_.root(), Options(c.comspec));
    const auto result = RunIn(host, std::string("c:\\up\\") + c.name + " games");
    // The stand-in copies nothing.
    EXPECT_EQ(result.output, "Error - Destination directory does not exist.\r\n");
    // An empty args marks a name that is refused: no record may exist then, and the reason must be
    // on standard error. The output is the same either way, so it cannot tell the two apart.
    if (*c.args) {
      EXPECT_EQ(TextOf(board_.Get("BIN\\ARGS.TXT")), c.args);
      EXPECT_EQ(TextOf(board_.Get("BIN\\STDIN.TXT")), "/dev/null\n");
    } else {
      EXPECT_FALSE(board_.Has("BIN\\ARGS.TXT"));
      EXPECT_NE(host.errors.find(c.why), std::string::npos) << host.errors;
    }
    // Whatever became of the command, the source must still hold its one byte.
    EXPECT_EQ(board_.Get(std::string("UP\\") + c.name), (Bytes{1}));
  }
}

// A command that cannot be started is a failure with a report, unlike one that runs and copies
// nothing, which is a refusal.
TEST_F(ComspecTest, AnInterpreterThatCannotStartEndsTheRun) {
  TestHost host(board_.root(), Options("C:\\BIN\\MISSING"));
  const auto result = RunIn(host, "UP\\GAME.ZIP GAMES");
  EXPECT_TRUE(result.output.starts_with("\r\nIllegal function call in module QUILLET ")) << result.output;
  EXPECT_EQ(result.outcome.exitCode, dos_error::kIllegalFunctionCall);
  EXPECT_FALSE(board_.Has("FILES\\GAMES\\GAME.ZIP"));  // the placeholder is taken back
}

TEST_F(ComspecTest, ACommandOfMoreThan124CharactersIsNeverRun) {
  // The path is cut to 32 characters below. With a source of 3 + 70 + 9 = 82 the command is 5 + 82
  // + 1 + 32 + 7 = 127 characters, three over the limit.
  const std::string directory = "FILES\\" + std::string(60, 'D');
  board_.Put("DATABASE.CFG", board::DatabaseConfigRecord("GAMES", directory.substr(0, 32)));
  // The directory must exist, so that the length of the command is the only reason left for the
  // run to fail.
  fs::create_directories(board_.At(directory.substr(0, 32)));
  board_.Put("UP\\" + std::string(70, 'U') + "\\GAME.ZIP", {1});
  TestHost host(board_.root(), Options("C:\\BIN\\RECORD"));
  const auto result = RunIn(host, "UP\\" + std::string(70, 'U') + "\\GAME.ZIP GAMES");
  EXPECT_EQ(result.outcome.exitCode, dos_error::kIllegalFunctionCall) << result.output;
  // The recorder would have left this file behind, so its absence shows that the command was not
  // even started.
  EXPECT_FALSE(board_.Has("BIN\\ARGS.TXT"));
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// QUILLET_LOG gets a line per run, appended, and standard output stays
// byte for byte what it is without it. A run that ends before its
// database is found names the file as typed.
TEST(UploadLog, AppendsALinePerRunAndLeavesTheOutputAlone) {
  // Kept apart from the boards, since the log has to outlast the new boards made for each run.
  testing::TempDir logs;
  const std::filesystem::path log = logs.path() / "quillet.log";
  HostOptions options;
  options.logFile = log.string();
  struct Run {
    const char* tail;
    const char* line;  // after the time
  };
  // The fields are separated by tabs: database, file, result. A refusal is logged with the line
  // the console shows, and an upload with its sequence number.
  const Run runs[] = {
      {"UP\\NEW.TXT GAMES A new file", "\tGAMES\tNEW.TXT\tadded #1\n"},
      {"UP\\GONE.TXT GAMES Missing", "\tGAMES\tUP\\GONE.TXT\trefused: Error - File: UP\\GONE.TXT, not found.\n"},
      {"UP\\NEW.TXT NOSUCHDB Nowhere", "\tNOSUCHDB\tUP\\NEW.TXT\trefused: Error - Specified Database is not configured in Setwright.\n"},
  };
  // Grows with each run and is compared with the whole log at the end, so a run that overwrote
  // earlier lines would fail.
  std::string expected;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.tail);
    // Two equal boards, one for the run with a log and one without, since a second upload to the
    // same board would be refused as already there. Both are new each time, which is why the added
    // file is #1.
    testing::TestBoard plain, logged;
    for (const testing::TestBoard* b : {&plain, &logged}) b->Put("UP\\NEW.TXT", testing::BytesOf("new\r\n"));
    testing::TestHost withoutLog(plain.root());
    testing::TestHost withLog(logged.root());
    const Outcome a = RunUpload(withoutLog, run.tail);
    const Outcome b = RunUpload(withLog, run.tail, options);
    EXPECT_EQ(a.exitCode, b.exitCode);
    EXPECT_EQ(withLog.console, withoutLog.console);
    // The time is that of the test clock, the same for every run.
    expected += "2026-12-23 10:30:15" + std::string(run.line);
  }
  const testing::Bytes bytes = board::ReadBytes(log);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

// A log that names one of the board's own files, by its path or through a
// second link, is never written: the board file stays whole.
TEST(UploadLog, ALogThatIsABoardFileIsRefusedAndLeftWhole) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a second link" : "the file itself");
    testing::TestBoard board;
    board.Put("UP\\NEW.TXT", testing::BytesOf("new\r\n"));
    // An upload does not change this file, so any difference afterwards would come from the log.
    const testing::Bytes users = board::ReadBytes(board.At("DATA\\USERFILE.DAT"));
    testing::TempDir logs;
    std::filesystem::path log = board.At("DATA\\USERFILE.DAT");
    if (linked) {
      // A hard link is the same file under an unrelated path, so comparing paths alone would not
      // recognise it. Both directories must lie on one file system, or making the link throws.
      std::filesystem::create_hard_link(log, logs.path() / "quillet.log");
      log = logs.path() / "quillet.log";
    }
    HostOptions options;
    options.logFile = log.string();
    testing::TestHost host(board.root());
    const Outcome outcome = RunUpload(host, "UP\\NEW.TXT GAMES A new file", options);
    // A log that is refused does not stop the upload: the run still ends with 0, and only standard
    // error tells of it.
    EXPECT_EQ(outcome.exitCode, 0) << host.errors;
    EXPECT_EQ(board::ReadBytes(board.At("DATA\\USERFILE.DAT")), users);
    // The message gives the board's own name for the file, even when the log was named through the
    // link.
    EXPECT_NE(host.errors.find("is the board's DATA\\USERFILE.DAT, which no log is written to"),
              std::string::npos)
        << host.errors;
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// The base name is taken only once the database is found: a name it would
// refuse meets every check that comes first in its order.
TEST(UploadOrder, ANameNoBaseNameFitsMeetsTheChecksBeforeIt) {
  // The first seven names run into the checks for devices and for a missing source, and the last
  // three repeat such names without MAIN.CFG, which is then reported instead. After /C the word /M
  // is taken as the file to upload, not as a second mode.
  const struct Case {
    const char* tail;
    bool mainConfigMissing;
    const char* output;  // its start
    int exitCode;
  } cases[] = {
      {"Q:GAME.ZIP GAMES", false, "\r\nDevice unavailable in module QUILLET ", 68},
      {"LPT1: GAMES", false, "\r\nDevice unavailable in module QUILLET ", 68},
      {"KYBD: GAMES", false, "\r\nDevice unavailable in module QUILLET ", 68},
      {"COM1: GAMES", false, "\r\nDevice unavailable in module QUILLET ", 68},
      {"PIPE: GAMES", false, "\r\nDevice unavailable in module QUILLET ", 68},
      {"/C /M X.ZIP DB", false, "Error - File: /M, not found.\r\n", 1},
      {"C:NONE GAMES", false, "Error - File: C:NONE, not found.\r\n", 1},
      {"Q:GAME.ZIP GAMES", true, "Error - MAIN.CFG is missing.\r\n", 2},
      {"LPT1: GAMES", true, "Error - MAIN.CFG is missing.\r\n", 2},
      {"/C /M X.ZIP DB", true, "Error - MAIN.CFG is missing.\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tail) + (c.mainConfigMissing ? ", no MAIN.CFG" : ""));
    testing::TestBoard board;
    if (c.mainConfigMissing) board.Remove("MAIN.CFG");
    HostOptions options;
    // Only C: gets a root. That is why C:NONE is a missing file, with exit code 1, while Q: is a
    // device that is not available, with 68.
    options.driveRoots['C' - 'A'] = board.root().string();
    testing::TestHost host(board.root(), options);
    const testing::RunResult result = RunIn(host, c.tail);
    // Only the start is compared, as the device report goes on with an address that the test does
    // not fix.
    EXPECT_TRUE(result.output.starts_with(c.output)) << result.output;
    EXPECT_EQ(result.outcome.exitCode, c.exitCode);
  }
}

}  // namespace
}  // namespace quillet
