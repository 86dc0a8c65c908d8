// The board's records against the golden board: bytes checked in as hex
// and laid out by hand (see golden_board/README.md), so that a field moved
// in the program's layouts fails here even though every board the other
// tests build moves with it.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/board_files.h"
#include "support/records.h"
#include "support/text_field.h"
#include "testing/entry_layout.h"
#include "testing/test_board.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Reads a golden hex file: "OFFSET: hh hh ..." lines, '#' comments.
Bytes GoldenBytes(std::string_view name) {
  // QUILLET_GOLDEN_BOARD is a directory path supplied by the build; "MAIN.CFG" is read from
  // MAIN.CFG.hex inside it.
  const fs::path path = fs::path(QUILLET_GOLDEN_BOARD) / (std::string(name) + ".hex");
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  Bytes bytes;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream fields(line);
    std::size_t offset = 0;
    char colon = 0;
    // Offsets are decimal and must equal the count of bytes read so far. After a first line of 16
    // bytes the next must begin "16:", so a byte dropped or added by hand is caught at the
    // following line.
    if (!(fields >> offset >> colon) || colon != ':' || offset != bytes.size())
      throw std::runtime_error(path.string() + ": bad offset in \"" + line + "\"");
    std::string hex;
    while (fields >> hex) {
      // stoul alone would take "+5" or stop quietly at a bad second digit, so both characters are
      // checked first.
      if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
          !std::isxdigit(static_cast<unsigned char>(hex[1])))
        throw std::runtime_error(path.string() + ": bad byte \"" + hex + "\"");
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
    }
  }
  return bytes;
}

// `text` must not be longer than `width`: the subtraction is unsigned and would wrap to a huge
// count. "CST" at width 12 gets nine blanks.
std::string Padded(std::string_view text, std::size_t width) {
  return std::string(text) + std::string(width - text.size(), ' ');
}

// Record `index` (from 0) of a file of `Type` records.
template <typename Type>
Type RecordOf(const Bytes& file, std::size_t index = 0) {
  Type record;
  const std::size_t at = index * Type::kLength;
  // The whole record has to lie inside the file; one cut short by the end is refused, not partly
  // copied.
  if (at + Type::kLength > file.size()) throw std::out_of_range("no such record");
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), Type::kLength, record.bytes.begin());
  return record;
}

// Puts the low byte first: 2A 00 00 00 gives 42. It is written out here instead of using GetInt32,
// so that the upload test does not rely on the program's own decoder. at() throws if fewer than
// four bytes remain.
std::int32_t Int32At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::int32_t>(std::uint32_t{bytes.at(at)} | std::uint32_t{bytes.at(at + 1)} << 8 |
                                   std::uint32_t{bytes.at(at + 2)} << 16 |
                                   std::uint32_t{bytes.at(at + 3)} << 24);
}

// The golden board's values, as golden_board/README.md lists them.
board::BoardSpec GoldenSpec() {
  board::BoardSpec plan;
  plan.timeZone = "CST";
  plan.dataPath = "BBS\\DATA";
  plan.databasePath = "BBS\\DB";
  plan.userName = "Grace Sysop";
  plan.databases = {{"GAMES", "FILES\\GAMES"}, {"UTILS", "FILES\\UTILS"}};
  return plan;
}
// These three must agree with the hex files: the builder test writes them into records, and the
// upload test expects each to have risen by one.
constexpr std::int32_t kLastNumber = 41;
constexpr std::int32_t kCounterA = 7;
constexpr std::int32_t kCounterB = 9;

// Each golden file read with the program's record types: its length, and
// every field it names, as "field=value".
TEST(GoldenBoard, TheProgramsRecordTypesReadEveryField) {
  struct Case {
    std::string_view file;
    std::size_t length;  // the program's record length, times the records held
    std::function<std::vector<std::string>(const Bytes&)> read;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"MAIN.CFG", MainConfig::kLength,
       [](const Bytes& b) {
         return std::vector<std::string>{"timeZone=" + RecordOf<MainConfig>(b).TimeZone()};
       },
       {"timeZone=" + Padded("CST", 12)}},
      {"SYSPATHS.CFG", SystemPaths::kLength,
       [](const Bytes& b) {
         const auto paths = RecordOf<SystemPaths>(b);
         return std::vector<std::string>{"data=" + paths.DataDirectory(),
                                         "database=" + paths.DatabaseDirectory(),
                                         "users=" + paths.UserFile(),
                                         "catalogue=" + paths.CatalogueOf("UTILS")};
       },
       {"data=BBS\\DATA", "database=BBS\\DB", "users=BBS\\DATA\\USERFILE.DAT",
        "catalogue=BBS\\DB\\UTILS.DAT"}},
      {"USERFILE.DAT", UserRecord::kLength,
       [](const Bytes& b) {
         return std::vector<std::string>{"user=" + RecordOf<UserRecord>(b).UserName()};
       },
       {"user=" + Padded("Grace Sysop", 40)}},
      {"DATABASE.CFG", 2 * DatabaseConfig::kLength,
       [](const Bytes& b) {
         std::vector<std::string> fields;
         // The two records lie back to back. Database names come back with their padding to eight
         // characters, while the directories come back without any.
         for (std::size_t i = 0; i < 2; ++i) {
           const auto database = RecordOf<DatabaseConfig>(b, i);
           fields.push_back("name=" + database.DatabaseName());
           fields.push_back("files=" + database.FileDirectory());
         }
         return fields;
       },
       {"name=GAMES   ", "files=FILES\\GAMES", "name=UTILS   ", "files=FILES\\UTILS"}},
      {"DBSEQ.DAT", UploadSequence::kLength,
       [](const Bytes& b) {
         // UploadSequence::kLastNumber is the position of the number within the record, not this
         // file's constant of the same name, which is the value 41.
         return std::vector<std::string>{
             "last=" + std::to_string(GetInt32(RecordOf<UploadSequence>(b).bytes,
                                               UploadSequence::kLastNumber))};
       },
       {"last=41"}},
      {"STATHIVE.DAT", SystemStats::kLength,
       [](const Bytes& b) {
         const auto stats = RecordOf<SystemStats>(b);
         return std::vector<std::string>{
             "at52=" + std::to_string(GetInt32(stats.bytes, SystemStats::kUploadCounterAt52)),
             "at56=" + std::to_string(GetInt32(stats.bytes, SystemStats::kUploadCounterAt56))};
       },
       {"at52=7", "at56=9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes golden = GoldenBytes(c.file);
    // The length is settled before any field is read, since RecordOf throws on a short file. A
    // mismatch ends the test, so later cases do not run.
    ASSERT_EQ(golden.size(), c.length);
    EXPECT_EQ(c.read(golden), c.expected);
  }
}

// The board builder, given the golden values, writes the golden bytes.
TEST(GoldenBoard, TheBoardBuilderWritesTheGoldenBytes) {
  const testing::TempDir dir;
  board::WriteBoard(dir.path(), GoldenSpec());
  // The first four files are read back from the board just written; the last two records come
  // straight from their builder functions and do not touch the directory.
  const std::vector<std::pair<std::string_view, Bytes>> written{
      {"MAIN.CFG", board::ReadBytes(dir.path() / "MAIN.CFG")},
      {"SYSPATHS.CFG", board::ReadBytes(dir.path() / "SYSPATHS.CFG")},
      {"USERFILE.DAT", board::ReadBytes(dir.path() / "BBS" / "DATA" / "USERFILE.DAT")},
      {"DATABASE.CFG", board::ReadBytes(dir.path() / "DATABASE.CFG")},
      {"DBSEQ.DAT", board::SequenceRecord(kLastNumber)},
      {"STATHIVE.DAT", board::StatsRecord(kCounterA, kCounterB)},
  };
  for (const auto& [file, bytes] : written) {
    SCOPED_TRACE(file);
    EXPECT_EQ(bytes, GoldenBytes(file));
  }
}

// An upload into the second database of the golden board, checked at
// offsets stated here and in entry_layout.cpp.
TEST(GoldenBoard, AnUploadReadsAndWritesTheGoldenLayouts) {
  // The board is first built from the same values, then six of its files are overwritten with the
  // golden bytes. The run therefore reads the checked-in layouts, not whatever the builder
  // currently produces.
  const testing::TestBoard board(GoldenSpec());
  for (const std::string_view file : {"MAIN.CFG", "SYSPATHS.CFG", "DATABASE.CFG"})
    board.Put(file, GoldenBytes(file));
  for (const std::string_view file : {"USERFILE.DAT", "DBSEQ.DAT", "STATHIVE.DAT"})
    board.Put("BBS\\DATA\\" + std::string(file), GoldenBytes(file));
  // Taken before the run, as the upload changes this file in place.
  const Bytes statsBefore = board.Get("BBS\\DATA\\STATHIVE.DAT");

  testing::TestHost host(board.root());
  // The file and the database are given in lower case; the checks below expect both stored in
  // upper case, as GAME.ZIP and UTILS.
  const auto result = testing::RunIn(host, "up\\game.zip utils Golden upload");
  // Everything below reads what a successful upload leaves behind, so any other output ends the
  // test here.
  ASSERT_EQ(result.output, "Done!\r\n");

  EXPECT_EQ(board.Get("FILES\\UTILS\\GAME.ZIP"), testing::TestBoard::GameZip());
  const Bytes catalogue = board.Get("BBS\\DB\\UTILS.DAT");
  // A length of exactly one entry shows that the upload added a single record to this catalogue.
  ASSERT_EQ(catalogue.size(), testing::kEntryLength);
  const testing::EntryFields entry = testing::DecodeEntry(catalogue, 0);
  EXPECT_EQ(entry.uploaderName, Padded("Grace Sysop", 40));
  EXPECT_EQ(entry.sequenceNumber, kLastNumber + 1);
  // The zone is the "CST" of the golden MAIN.CFG; the 29 characters of the stamp are filled with
  // blanks to 40.
  EXPECT_EQ(entry.uploadStamp, Padded("Wed Dec 23, 2026 10:30:15 CST", 40));
  EXPECT_EQ(entry.fileSize, 1000);
  EXPECT_EQ(entry.fileName, Padded("GAME.ZIP", 12));
  EXPECT_EQ(entry.databaseName, "UTILS   ");

  // DBSEQ.DAT: the last number at 0, four bytes.
  const Bytes sequence = board.Get("BBS\\DATA\\DBSEQ.DAT");
  ASSERT_EQ(sequence.size(), 4u);
  EXPECT_EQ(Int32At(sequence, 0), kLastNumber + 1);

  // STATHIVE.DAT: both counters one up, at 52 and 56; no other byte moves.
  Bytes expectedStats = statsBefore;
  ASSERT_EQ(expectedStats.size(), 84u);
  // The counters are small enough that adding one changes just their low bytes, 7 to 8 and 9 to
  // 10, with no carry into the next byte. Larger golden values could need more bytes changed here.
  expectedStats[52] = kCounterA + 1;
  expectedStats[56] = kCounterB + 1;
  EXPECT_EQ(board.Get("BBS\\DATA\\STATHIVE.DAT"), expectedStats);
}

}  // namespace
}  // namespace quillet
