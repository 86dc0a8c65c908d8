// quillet-catalogue finds a database's files as quillet does, lists its
// entries, and says plainly when an entry's text does not lie in the store.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "testing/board_files.h"
#include "testing/tool_run.h"
#include "support/records.h"
#include "upload/version.h"

namespace quillet::tools_test {
namespace {

namespace fs = std::filesystem;
using board::Bytes;

const std::string kCatalogue = QUILLET_CATALOGUE_BINARY;
// The extremes of a stored offset or length. They show whether the end of a text is worked out
// without overflowing 32 bits.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The values other than name, offset and length are repeated as literals in EntryLines, and the
// two must stay in step.
FileEntry Entry(std::string fileName, std::int32_t offset, std::int32_t length) {
  FileEntry entry;
  // Pads the 9 characters to 40 with blanks; the listing is expected to print the name without
  // them.
  entry.uploaderName = std::string("Ada Sysop").append(31, ' ');
  entry.uploadTime = 1798023801;
  entry.sequenceNumber = 7;
  entry.shortDescription = "A FINE GAME";
  entry.uploadStamp = "Wed Dec 23, 2026 11:03:21 UTC";
  entry.fileSize = 1000;
  entry.fileName = std::move(fileName);
  entry.databaseName = "GAMES   ";
  entry.descriptionOffset = offset;
  entry.descriptionLength = length;
  return entry;
}

// The records follow each other with no header or separator, so the order of the vector decides
// the entry numbers. An empty vector gives an empty catalogue, which is still a valid one.
Bytes Catalogue(const std::vector<FileEntry>& entries) {
  Bytes all;
  for (const FileEntry& entry : entries) {
    const auto record = entry.Encode();
    all.insert(all.end(), record.begin(), record.end());
  }
  return all;
}

// The entry lines of Entry(name, offset, length), as the viewer prints them.
std::string EntryLines(int number, const std::string& name, std::int32_t offset, std::int32_t length) {
  return "entry " + std::to_string(number) + "\n" +
         "  file name          " + name + "\n"
         "  database           GAMES\n"
         "  file size          1000\n"
         "  upload number      7\n"
         "  uploaded by        Ada Sysop\n"
         "  uploaded at        Wed Dec 23, 2026 11:03:21 UTC (1798023801)\n"
         "  short description  A FINE GAME\n"
         "  description        offset " + std::to_string(offset) + ", length " +
         std::to_string(length) + "\n";
}

// 41 bytes with three CR LF pairs, each of which the listing shows as a single LF. The version in
// it is plain stored data, so it need not follow kVersion.
constexpr std::string_view kText = "A FINE GAME\r\n\r\nUploaded by Quillet v1.1\r\n";

// A board whose directories and files lie in lower case, while SYSPATHS.CFG
// names them in upper case, as a board copied from DOS often is.
class LowerCaseBoard {
 public:
  // The configuration says BBS\FILEDB while the disk has bbs/filedb, so on a file system that
  // tells case apart each part of the path has to be matched without regard to it.
  LowerCaseBoard() {
    fs::create_directories(db());
    board::WriteBytes(root() / "syspaths.cfg", board::SystemPathsRecord("BBS\\DATA", "BBS\\FILEDB"));
  }
  const fs::path& root() const { return dir_.path(); }
  fs::path db() const { return root() / "bbs" / "filedb"; }
  // Nothing checks that the entries fit the store. The tests rely on this to write offsets and
  // lengths that point outside it.
  void Write(const std::vector<FileEntry>& entries, std::string_view store) const {
    board::WriteBytes(db() / "games.dat", Catalogue(entries));
    board::WriteBytes(db() / "games.bin", BytesOf(store));
  }

 private:
  ScratchDir dir_;
};

TEST(Catalogue, FindsTheDatabaseThroughTheConfigurationInAnyCase) {
  const LowerCaseBoard board;
  const std::string other = "OTHER TEXT\r\n";
  // The texts lie in the opposite order to their entries. "OTHER TEXT" and CR LF take bytes 1 to
  // 12, so the first entry's text starts at 13. A listing that read the store from front to back
  // instead of going by the offsets would show the wrong text.
  board.Write({Entry("GAME.ZIP", static_cast<std::int32_t>(other.size()) + 1, kText.size()),
               Entry("TOOL.ZIP", 1, static_cast<std::int32_t>(other.size()))},
              other + std::string(kText));
  const std::string expected = EntryLines(1, "GAME.ZIP", 13, kText.size()) +
                               "A FINE GAME\n\nUploaded by Quillet v1.1\n" +
                               EntryLines(2, "TOOL.ZIP", 1, other.size()) + "OTHER TEXT\n";
  for (const char* name : {"GAMES", "games", "GaMeS"}) {
    const ToolRun run = RunTool(kCatalogue, {name}, board.root());
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
    EXPECT_EQ(run.out, expected) << name;
    EXPECT_EQ(run.err, "") << name;
  }
}

// The database exists only under drive-d, and the configuration in main reaches it as D:\DB. The
// same command is run with and without the environment variable that maps the drive, so the
// mapping alone makes the difference.
TEST(Catalogue, ResolvesADriveOfTheConfigurationAsQuilletDoes) {
  const ScratchDir dir;
  const fs::path drive = dir.path() / "drive-d";
  fs::create_directories(drive / "db");
  fs::create_directories(dir.path() / "main");
  board::WriteBytes(dir.path() / "main" / "SYSPATHS.CFG", board::SystemPathsRecord("D:\\DATA", "D:\\DB"));
  board::WriteBytes(drive / "db" / "GAMES.DAT", Catalogue({Entry("GAME.ZIP", 1, kText.size())}));
  board::WriteBytes(drive / "db" / "GAMES.BIN", BytesOf(kText));

  const ToolRun mapped =
      RunTool(kCatalogue, {"GAMES"}, dir.path() / "main", {"QUILLET_DRIVE_D=" + drive.string()});
  EXPECT_EQ(mapped.exitCode, 0) << mapped.err;
  EXPECT_TRUE(mapped.out.starts_with(EntryLines(1, "GAME.ZIP", 1, kText.size()))) << mapped.out;

  const ToolRun unmapped = RunTool(kCatalogue, {"GAMES"}, dir.path() / "main");
  EXPECT_EQ(unmapped.exitCode, 1);
  // Without a mapping the message still has to name the file by its DOS path, as the configuration
  // spells it.
  EXPECT_NE(unmapped.err.find("D:\\DB\\GAMES.DAT"), std::string::npos) << unmapped.err;
  EXPECT_EQ(unmapped.out, "");
}

// Runs the real uploader and then the viewer on its output, so the two programs have to agree on
// the format of the entry and the store. The other tests write both files themselves.
TEST(Catalogue, ListsWhatAnUploadWrote) {
  const ScratchDir dir;
  board::BoardSpec plan;
  plan.userName = "Sample Sysop";
  plan.databases = {{"GAMES", "FILES\\GAMES"}};
  board::WriteBoard(dir.path(), plan);
  fs::create_directory(dir.path() / "UP");
  board::WriteBytes(dir.path() / "UP" / "GAME.ZIP", BytesOf("game bytes"));
  // Path, database and description are given in lower or mixed case; the listing below shows them
  // in upper case.
  const ToolRun upload = RunTool(QUILLET_BINARY, {"up\\game.zip", "games", "A fine game"}, dir.path());
  ASSERT_EQ(upload.exitCode, 0) << upload.out << upload.err;

  const ToolRun run = RunTool(kCatalogue, {"games"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Searched line by line instead of compared as a whole, because the time of the upload differs
  // from run to run. The file size is the 10 bytes of "game bytes", and the first text in a new
  // store starts at offset 1.
  for (const std::string line :
       {"entry 1\n", "  file name          GAME.ZIP\n", "  database           GAMES\n",
        "  file size          10\n", "  upload number      1\n", "  uploaded by        Sample Sysop\n",
        "  short description  A FINE GAME\n", "  description        offset 1, length ",
        "\nA FINE GAME\n\nUploaded by Quillet v"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin\n" << run.out;
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

// Offsets count from 1, so a text ends at offset + length - 1. Each case puts a bad entry ahead of
// a good one: the bad one gets a reason in place of its text, the good one is still listed, and
// the exit code reports the fault.
TEST(Catalogue, SaysWhyAnEntrysTextDoesNotLieInTheStoreAndListsTheRest) {
  const std::string store = "0123456789";  // 10 bytes
  struct Case {
    std::int32_t offset, length;
    std::string reason;
  };
  // Examples: offset 6 and length 6 end at 6 + 6 - 1 = 11, one past the 10 bytes. Twice the
  // largest value ends at 4294967293 and offset 2 with the largest length at 2147483648; neither
  // fits a signed 32-bit number, so the sum needs a wider type to give these messages.
  const Case cases[] = {
      {0, 5, "offset 0 is before the store's first byte, byte 1"},
      {-1, 5, "offset -1 is before the store's first byte, byte 1"},
      {kMin, 5, "offset -2147483648 is before the store's first byte, byte 1"},
      {1, -1, "length -1 is negative"},
      {1, kMin, "length -2147483648 is negative"},
      {6, 6, "the text would end at byte 11, but the store holds 10 bytes"},
      {11, 1, "the text would end at byte 11, but the store holds 10 bytes"},
      {kMax, kMax, "the text would end at byte 4294967293, but the store holds 10 bytes"},
      {2, kMax, "the text would end at byte 2147483648, but the store holds 10 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const LowerCaseBoard board;
    // Offset 10 and length 1 select the last byte of the store, "9".
    board.Write({Entry("BAD.ZIP", c.offset, c.length), Entry("GOOD.ZIP", 10, 1)}, store);
    const ToolRun run = RunTool(kCatalogue, {"games"}, board.root());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, EntryLines(1, "BAD.ZIP", c.offset, c.length) +
                           "  (the description does not lie in the store: " + c.reason + ")\n" +
                           EntryLines(2, "GOOD.ZIP", 10, 1) + "9");
  }
}

TEST(Catalogue, ShowsTextsThatReachTheStoresEdges) {
  const std::string store = "0123456789";
  struct Case {
    std::int32_t offset, length;
    std::string text;
  };
  // Offset 11 with length 0 is accepted although the store has 10 bytes: the text is empty and
  // would end at 11 + 0 - 1 = 10. With length 1 the same offset is refused in the test above.
  // Offset 5 and length 2 give bytes 5 and 6, "45".
  const Case cases[] = {{1, 10, store}, {10, 1, "9"}, {1, 0, ""}, {11, 0, ""}, {5, 2, "45"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "," + std::to_string(c.length));
    const LowerCaseBoard board;
    board.Write({Entry("A.ZIP", c.offset, c.length)}, store);
    const ToolRun run = RunTool(kCatalogue, {"games"}, board.root());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The text ends the output as it is; no line feed is added when the stored text has none.
    EXPECT_EQ(run.out, EntryLines(1, "A.ZIP", c.offset, c.length) + c.text);
  }
}

TEST(Catalogue, NamesTheFilesDirectly) {
  const LowerCaseBoard board;
  board.Write({Entry("GAME.ZIP", 1, kText.size())}, kText);
  const std::string lines = EntryLines(1, "GAME.ZIP", 1, kText.size());
  const std::string dat = (board.db() / "games.dat").string();
  const std::string bin = (board.db() / "games.bin").string();

  // Run from the root directory, so the files have to be found by the given paths alone, without a
  // board's configuration.
  const ToolRun both = RunTool(kCatalogue, {"--files", dat, bin}, "/");
  EXPECT_EQ(both.exitCode, 0) << both.err;
  EXPECT_EQ(both.out, lines + "A FINE GAME\n\nUploaded by Quillet v1.1\n");

  // Leaving out the store is not an error: the same entry lines are printed, without the text.
  const ToolRun entriesOnly = RunTool(kCatalogue, {"--files", dat}, "/");
  EXPECT_EQ(entriesOnly.exitCode, 0) << entriesOnly.err;
  EXPECT_EQ(entriesOnly.out, lines);
}

TEST(Catalogue, ReportsAnIncompleteEntryAtTheEnd) {
  const LowerCaseBoard board;
  Bytes catalogue = Catalogue({Entry("GAME.ZIP", 1, kText.size())});
  // Adds 100 zero bytes, less than a full record. The complete entry before them must still be
  // listed with its text, and the remainder is reported by its size after it, with exit code 1.
  catalogue.resize(catalogue.size() + 100, 0);
  board::WriteBytes(board.db() / "games.dat", catalogue);
  board::WriteBytes(board.db() / "games.bin", BytesOf(kText));
  const ToolRun run = RunTool(kCatalogue, {"games"}, board.root());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.out.ends_with("Quillet v1.1\n(100 bytes of an incomplete entry at the end)\n"))
      << run.out;
}

TEST(Catalogue, NamesWhatIsMissing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool board;  // a board with an empty GAMES catalogue, else an empty directory
    std::string message;
  };
  // The lower-case "utils" comes back in upper case. "GAMES.DAT" is refused as a database name
  // because of its form, even though such a file exists, and "ABCDEFGHI" has nine characters where
  // the name field holds eight.
  const Case cases[] = {
      {"no board here", {"GAMES"}, false, "SYSPATHS.CFG is missing"},
      {"a database with no catalogue", {"utils"}, true, "UTILS has no catalogue: BBS\\FILEDB\\UTILS.DAT"},
      {"a name no database can have", {"GAMES.DAT"}, true, "GAMES.DAT: not a database name"},
      {"a name too long for the field", {"ABCDEFGHI"}, true, "ABCDEFGHI: not a database name"},
      {"a missing file", {"--files", "NONE.DAT"}, true, "NONE.DAT: No such file or directory"},
      {"a directory for a file", {"--files", "."}, true, ".: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LowerCaseBoard board;
    // Empty files are enough here: the catalogue is present, so each failure comes from the
    // arguments and not from the board.
    if (c.board)
      board.Write({}, "");
    else
      fs::remove(board.root() / "syspaths.cfg");
    const ToolRun run = RunTool(kCatalogue, c.args, board.root());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.starts_with("quillet-catalogue: " + c.message)) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(Catalogue, AnswersHelpAndVersionAndRejectsAWrongCommandLine) {
  const ScratchDir dir;
  const ToolRun help = RunTool(kCatalogue, {"--help"}, dir.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("usage: quillet-catalogue [--raw] DATABASE\n")) << help.out;
  EXPECT_NE(help.out.find("--files CATALOGUE.DAT [STORE.BIN]"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const ToolRun version = RunTool(kCatalogue, {"--version"}, dir.path());
  EXPECT_EQ(version.exitCode, 0);
  // Compared as a whole against the shared constant, so the viewer cannot report a version
  // different from the one the board shows.
  EXPECT_EQ(version.out, "quillet-catalogue " + std::string(kVersion) + "\n");

  // In turn: no argument, --files without a file, with one file too many, two database names, an
  // unknown option, and --help followed by something else.
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"--files"}, {"--files", "A", "B", "C"}, {"GAMES", "UTILS"}, {"--frob"}, {"--help", "x"}};
  for (const auto& args : wrong) {
    const ToolRun run = RunTool(kCatalogue, args, dir.path());
    EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(run.err.starts_with("usage: quillet-catalogue")) << run.err;
    // The usage text goes to standard error when it reports a mistake and to standard output only
    // when --help asked for it.
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace quillet::tools_test
