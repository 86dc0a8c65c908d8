// RunCatalogue in-process over a TestHost: every read goes through the
// host, and whichever operation the host fails, the listing ends with one
// clear line on standard error and exit code 1, with every file closed.
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/board_files.h"
#include "platform/dos_error.h"
#include "support/records.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

using testing::TempDir;
using testing::TestHost;

// Only the name and the place of the text vary. The other values are written out again in
// EntryLines, so a change to one has to be made in both.
FileEntry Entry(std::string fileName, std::int32_t offset, std::int32_t length) {
  FileEntry entry;
  entry.uploaderName = "Ada Sysop";
  entry.uploadTime = 1798023801;
  entry.sequenceNumber = 3;
  entry.shortDescription = "A FINE GAME";
  entry.uploadStamp = "Wed Dec 23, 2026 11:03:21 UTC";
  entry.fileSize = 1000;
  entry.fileName = std::move(fileName);
  entry.databaseName = "GAMES   ";
  entry.descriptionOffset = offset;
  entry.descriptionLength = length;
  return entry;
}

// Builds the expected text from literals rather than from the entry, so a mistake in encoding or
// decoding a field shows up. The database name is stored with three trailing blanks and printed
// without them.
std::string EntryLines(int number, const std::string& name, int offset, int length) {
  return "entry " + std::to_string(number) + "\n  file name          " + name +
         "\n  database           GAMES\n  file size          1000\n  upload number      3\n"
         "  uploaded by        Ada Sysop\n"
         "  uploaded at        Wed Dec 23, 2026 11:03:21 UTC (1798023801)\n"
         "  short description  A FINE GAME\n  description        offset " +
         std::to_string(offset) + ", length " + std::to_string(length) + "\n";
}

// A board whose GAMES database holds two entries, each with its text.
class Board {
 public:
  // SYSPATHS.CFG names DATA and DB, but only DB is created: the listing has to manage without the
  // data directory.
  Board() {
    board::WriteBytes(dir_.path() / "SYSPATHS.CFG", board::SystemPathsRecord("DATA", "DB"));
    std::filesystem::create_directory(dir_.path() / "DB");
    board::Bytes catalogue;
    // Offsets count from 1. The first text takes bytes 1 to 12 of the store ("GAME TEXT", CR LF
    // and a lone LF), the second bytes 13 to 18 ("TOOL" and CR LF), which makes up its 18 bytes
    // exactly.
    for (const FileEntry& entry : {Entry("GAME.ZIP", 1, 12), Entry("TOOL.ZIP", 13, 6)}) {
      const auto record = entry.Encode();
      catalogue.insert(catalogue.end(), record.begin(), record.end());
    }
    board::WriteBytes(dir_.path() / "DB" / "GAMES.DAT", catalogue);
    const std::string store = "GAME TEXT\r\n\nTOOL\r\n";
    board::WriteBytes(dir_.path() / "DB" / "GAMES.BIN", board::Bytes(store.begin(), store.end()));
  }
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Calls RunCatalogue with arguments shaped as main receives them: the program name first and a
// null pointer at the end that is not counted. The arguments are taken by value because argv
// points into their characters, and the pointers are collected only after the insertion, which may
// move the strings.
int ListWith(TestHost& host, std::vector<std::string> args) {
  args.insert(args.begin(), "quillet-catalogue");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return RunCatalogue(static_cast<int>(args.size()), argv.data(), host);
}

// The three ways to name the input: a database looked up through SYSPATHS.CFG, both files by their
// DOS names, and the catalogue alone, in lower case with a forward slash. The tests that loop over
// them cover each route to the files.
const std::vector<std::vector<std::string>> kCommandLines = {
    {"games"}, {"--files", "DB\\GAMES.DAT", "DB\\GAMES.BIN"}, {"--files", "db/games.dat"}};

TEST(CatalogueRun, ReadsEveryFileThroughTheHostAndClosesThem) {
  const Board board;
  for (const auto& args : kCommandLines) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TestHost host(board.root());
    EXPECT_EQ(ListWith(host, args), kCatalogueClean) << host.errors;
    EXPECT_EQ(host.errors, "");
    // Only the form with the catalogue alone has two arguments; a database name is one and --files
    // with both files is three. Without a store the entries are listed but their texts are not.
    const bool texts = args.size() != 2;
    EXPECT_EQ(host.console, EntryLines(1, "GAME.ZIP", 1, 12) + (texts ? "GAME TEXT\n\n" : "") +
                                EntryLines(2, "TOOL.ZIP", 13, 6) + (texts ? "TOOL\n" : ""));
    EXPECT_EQ(host.openFiles(), 0);
    // A list of what is allowed rather than of what is forbidden: a call that creates, writes or
    // deletes would fail here, whatever its name.
    for (const std::string& call : host.calls)
      EXPECT_TRUE(call.starts_with("OpenExisting ") || call.starts_with("MapDrive ") ||
                  call == "Length" || call == "ReadAt" || call == "Close")
          << call;
  }
}

// A first run without failures records how many host operations the command line takes and which
// they are. The run is then repeated once for each operation, with that one failing, so a newly
// added host call is covered without a change here.
TEST(CatalogueRun, AnyOperationTheHostFailsEndsTheListingWithOneLine) {
  const Board board;
  for (const auto& args : kCommandLines) {
    TestHost clean(board.root());
    ASSERT_EQ(ListWith(clean, args), kCatalogueClean) << clean.errors;
    // Guards the loop below, which would pass without testing anything if the host counted no
    // operations.
    ASSERT_GT(clean.operations, 3);
    for (int k = 1; k <= clean.operations; ++k) {
      // Operations count from 1 and the log from 0, so operation 1 is calls[0]. In the failing run
      // calls[k] is therefore the first call after the failure, where the last loop starts.
      const std::string& call = clean.calls[static_cast<std::size_t>(k) - 1];
      SCOPED_TRACE(::testing::PrintToString(args) + ", operation " + std::to_string(k) + ": " +
                   call);
      TestHost host(board.root());
      host.failAt = k;
      host.failWith = HostError{dos_error::kDeviceIoError};
      const int code = ListWith(host, args);
      // Comes before the branch for Close, so it holds for a failing close as well: the file must
      // not count as open afterwards.
      EXPECT_EQ(host.openFiles(), 0);
      if (call == "Close") {
        // A file that was only read closes without a word.
        EXPECT_EQ(code, kCatalogueClean);
        EXPECT_EQ(host.console, clean.console);
        EXPECT_EQ(host.errors, "");
        continue;
      }
      EXPECT_EQ(code, kCatalogueFaulty);
      // What was printed before the failure stays, and it has to be an unaltered beginning of the
      // full listing.
      EXPECT_TRUE(clean.console.starts_with(host.console)) << host.console;
      EXPECT_TRUE(host.errors.starts_with("quillet-catalogue: ")) << host.errors;
      EXPECT_TRUE(host.errors.ends_with(": Device I/O error (DOS error 57)\n")) << host.errors;
      // The first line feed is also the last character, so the message is exactly one line.
      EXPECT_EQ(host.errors.find('\n'), host.errors.size() - 1) << host.errors;
      // Once the failure is met, the files are only closed.
      for (std::size_t i = static_cast<std::size_t>(k); i < host.calls.size(); ++i)
        EXPECT_EQ(host.calls[i], "Close");
    }
  }
}

// A full disk or a closed pipe under standard output is no clean listing.
TEST(CatalogueRun, AStandardOutputThatRefusesWritesIsAFailure) {
  const Board board;
  // The second command line shows that even the short answer to --version has its output checked.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"games"}, std::vector<std::string>{"--version"}}) {
    SCOPED_TRACE(args.front());
    TestHost host(board.root());
    host.consoleFails = true;
    EXPECT_EQ(ListWith(host, args), kCatalogueFaulty);
    EXPECT_EQ(host.errors, "quillet-catalogue: cannot write standard output\n");
    EXPECT_EQ(host.openFiles(), 0);
  }
}

// The wording depends on the file as well as on the error: a missing SYSPATHS.CFG tells the user
// where to run the program, a missing catalogue suggests that there has been no upload yet, and a
// missing store gets the plain system message.
TEST(CatalogueRun, SaysWhatTheHostRefused) {
  struct Case {
    std::string call;  // the operation that fails, as the host logs it
    HostError error;
    std::string line;  // after "quillet-catalogue: "; <ROOT> is the board's directory
  };
  // Length and ReadAt are logged without a file name; the expected lines show that the first such
  // call belongs to SYSPATHS.CFG. In the ReadAt case the error brings its own text, which is
  // printed as it stands instead of a line made from the path and the number.
  const Case cases[] = {
      {"OpenExisting SYSPATHS.CFG", {dos_error::kFileNotFound},
       "SYSPATHS.CFG is missing: run quillet-catalogue in the board's main directory"},
      {"OpenExisting SYSPATHS.CFG", {dos_error::kDeviceIoError},
       "SYSPATHS.CFG (<ROOT>/SYSPATHS.CFG): Device I/O error (DOS error 57)"},
      {"OpenExisting DB\\GAMES.DAT", {dos_error::kPathNotFound},
       "GAMES has no catalogue: DB\\GAMES.DAT (<ROOT>/DB/GAMES.DAT) does not exist (no upload "
       "yet, or not a database of this board)"},
      {"OpenExisting DB\\GAMES.DAT", {dos_error::kDeviceUnavailable},
       "DB\\GAMES.DAT (<ROOT>/DB/GAMES.DAT): not a regular file"},
      {"OpenExisting DB\\GAMES.BIN", {dos_error::kFileNotFound},
       "DB\\GAMES.BIN (<ROOT>/DB/GAMES.BIN): No such file or directory"},
      {"OpenExisting DB\\GAMES.BIN", {dos_error::kPathFileAccessError},
       "DB\\GAMES.BIN (<ROOT>/DB/GAMES.BIN): Path/File access error (DOS error 75)"},
      {"ReadAt", {dos_error::kDeviceIoError, 5, "SYSPATHS.CFG (here): the disk is gone"},
       "SYSPATHS.CFG (here): the disk is gone"},
      {"Length", {dos_error::kPathFileAccessError},
       "SYSPATHS.CFG (<ROOT>/SYSPATHS.CFG): Path/File access error (DOS error 75)"},
  };
  const Board board;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call + " " + std::to_string(c.error.number));
    TestHost host(board.root());
    host.failCall = c.call;
    host.failCallWith = c.error;
    EXPECT_EQ(ListWith(host, {"GAMES"}), kCatalogueFaulty);
    std::string line = c.line;
    // The directory is known only at run time. The 6 is the length of the marker; lines without
    // the marker are compared as they are.
    if (const auto at = line.find("<ROOT>"); at != std::string::npos)
      line.replace(at, 6, board.root().string());
    EXPECT_EQ(host.errors, "quillet-catalogue: " + line + "\n");
    // No entry has been printed in any case, not even when GAMES.BIN is refused, so the store has
    // to be opened before the listing starts.
    EXPECT_EQ(host.console, "");
    EXPECT_EQ(host.openFiles(), 0);
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Where the locale is UTF-8, the board's code page 437 text is shown in
// UTF-8 (box drawing and accents readable), a file or a pipe alike;
// --raw, or another locale, gives the board's bytes.
TEST(CatalogueRun, ShowsTheBoardsTextInUtf8WhereTheLocaleIsUtf8) {
  testing::TempDir dir;
  board::WriteBytes(dir.path() / "SYSPATHS.CFG", board::SystemPathsRecord("DATA", "DB"));
  std::filesystem::create_directory(dir.path() / "DB");
  FileEntry entry;
  entry.uploaderName = "Jos\x82";
  entry.shortDescription = "\xc9\xcd\xbb Caf\x82";
  entry.uploadStamp = "Wed Dec 23, 2026 11:03:21 UTC";
  entry.fileName = "GAME.ZIP";
  entry.databaseName = "GAMES   ";
  entry.descriptionOffset = 1;
  // The stored text is 8 bytes: one shade character, the four bytes of the escape sequence, one
  // accented letter, CR and LF.
  entry.descriptionLength = 8;
  const auto record = entry.Encode();
  board::WriteBytes(dir.path() / "DB" / "GAMES.DAT", board::Bytes(record.begin(), record.end()));
  const std::string store = "\xb0\x1b[1m\x81\r\n";
  board::WriteBytes(dir.path() / "DB" / "GAMES.BIN", board::Bytes(store.begin(), store.end()));
  struct Case {
    bool utf8;
    bool raw;
    const char* description;
    const char* uploader;
    const char* text;
  };
  // The first case converts: byte 0x82 becomes U+00E9 and the three box characters become U+2554,
  // U+2550 and U+2557, while the escape sequence passes through unchanged. In the second --raw
  // wins over a UTF-8 locale, and in the third the locale alone is enough to keep the bytes. CR LF
  // is shown as LF in all three, --raw included.
  const Case cases[] = {
      {true, false, "\u2554\u2550\u2557 Caf\u00e9", "Jos\u00e9", "\u2591\x1b[1m\u00fc\n"},
      {true, true, "\xc9\xcd\xbb Caf\x82", "Jos\x82", "\xb0\x1b[1m\x81\n"},
      {false, false, "\xc9\xcd\xbb Caf\x82", "Jos\x82", "\xb0\x1b[1m\x81\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.utf8) + std::to_string(c.raw));
    HostOptions options;
    options.utf8Locale = c.utf8;
    TestHost host(dir.path(), options);
    std::vector<std::string> args = {"GAMES"};
    if (c.raw) args.insert(args.begin(), "--raw");
    EXPECT_EQ(ListWith(host, args), kCatalogueClean) << host.errors;
    // Label and line feed are part of the search, so the whole value has to match and not just a
    // piece of it.
    EXPECT_NE(host.console.find(std::string("  short description  ") + c.description + "\n"),
              std::string::npos) << host.console;
    EXPECT_NE(host.console.find(std::string("  uploaded by        ") + c.uploader + "\n"),
              std::string::npos) << host.console;
    // The only entry's text is the last thing printed, so it can be compared at the end of the
    // output.
    EXPECT_TRUE(host.console.ends_with(c.text)) << host.console;
  }
}

}  // namespace
}  // namespace quillet
