// quillet-list writes a FILES.BBS that the import's reader reads back line
// for line, and a static page that shows every text as text, in colour,
// in UTF-8, running nothing.
#include "list/listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "describe/description_lists.h"
#include "testing/file_base_board.h"
#include "testing/tool_run.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::BaseFile;
using testing::FileBaseBoard;
using tools_test::RunTool;
using tools_test::ScratchDir;
using tools_test::ToolRun;

// Checks the listing at two levels. The ListingFormats tests call the formatting functions
// in-process on entries built by Listed, comparing dates, description lines and both layouts, and
// feed the plain listing to the import's own parser. The later tests run the built program on a
// board on disk, checking its output, exit codes and messages, and finally load its HTML page in a
// browser. Those that list hostile texts share one set of entries, whose scripts would leave a
// visible mark if they ran.
const std::string kList = QUILLET_LIST_BINARY;

// The text goes in twice: EntryFor gets a copy for the catalogue entry, and only afterwards is the
// original moved into the listed text. Moving it earlier would leave one of the two empty. The
// size is set by hand, so it need not match the text's length.
ListedEntry Listed(std::string name, std::string text, std::int32_t size = 1000) {
  ListedEntry listed;
  listed.entry = FileBaseBoard::EntryFor({"GAMES", std::move(name), text}, 1);
  listed.entry.fileSize = size;
  listed.text = std::move(text);
  return listed;
}

// The stamped cases carry a Unix time of 0, so a result other than 01-01-70 shows that the stamp
// won. An empty or unreadable stamp falls back to the number, counted in UTC: 951782400 is
// midnight on 29 February 2000, and a zone west of UTC would show the day before. 4102444800 is
// midnight on 1 January 2100, hence year 00; read as signed it would fall in 1963.
TEST(ListingFormats, DatesComeFromTheStampElseFromTheUnixTime) {
  struct Case {
    std::string stamp;
    std::int32_t unixTime;
    std::string date;
  };
  const Case cases[] = {
      {"Wed Dec 23, 2026 11:03:21 EST", 0, "12-23-26"},
      {"Mon Jan 01, 1990 00:00:00 UTC", 0, "01-01-90"},
      {"", 0, "01-01-70"},
      {"garbage", 951782400, "02-29-00"},
      // Past 2038 the field counts on as unsigned.
      {"", static_cast<std::int32_t>(4102444800u), "01-01-00"},
  };
  for (const Case& c : cases) {
    FileEntry entry;
    entry.uploadStamp = c.stamp;
    entry.uploadTime = c.unixTime;
    EXPECT_EQ(ListedDate(entry), c.date) << c.stamp << " " << c.unixTime;
  }
}

// Blank lines inside a description stay and those at its end go, including the one that set off a
// removed footer. In the third case the same footer words follow the text directly, with no blank
// line between, and are kept as part of the description.
TEST(ListingFormats, DescriptionsDropQuilletsFooterAndTheirClosingBlankLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"A FINE GAME\r\n\r\nUploaded by Quillet v1.1\r\n", {"A FINE GAME"}},
      {"ONE\r\n\r\nTWO\r\n\r\n\r\n", {"ONE", "", "TWO"}},
      {"BY HAND\r\nUploaded by Quillet v1.1", {"BY HAND", "Uploaded by Quillet v1.1"}},
      {"LF ONLY\nSECOND", {"LF ONLY", "SECOND"}},
      {"", {"A FILE"}},  // no text in the store: the short description
  };
  for (const Case& c : cases) EXPECT_EQ(DescriptionLines(Listed("A.ZIP", c.text)), c.lines) << c.text;
}

TEST(ListingFormats, BbsListingIsTheClassicLayoutInCrLf) {
  const std::vector<ListedDatabase> one{
      {"GAMES", {Listed("GAME.ZIP", "A FINE GAME\r\n\r\nLEVEL \xC9\xCD\xBB\r\n", 123456),
                 Listed("X.TXT", "", 7)}}};
  // Sizes end in one column whatever the name's length: 8 characters of name, 8 spaces and 6
  // digits make 22, as do 5, 16 and 1. Continued lines put a bar before the text so that it starts
  // under the first line's, and a blank line is the bar alone, with no space after it. Code page
  // 437 bytes pass through unchanged.
  EXPECT_EQ(BbsListing(one),
            "GAME.ZIP        123456  12-23-26  A FINE GAME\r\n"
            "                                |\r\n"
            "                                | LEVEL \xC9\xCD\xBB\r\n"
            "X.TXT                7  12-23-26  A FILE\r\n");
  // Database names appear as headings only when there is more than one database; the single one
  // above starts straight with its first file.
  const std::vector<ListedDatabase> two{{"GAMES", {Listed("A.ZIP", "ONE\r\n")}},
                                        {"UTILS", {Listed("B.ZIP", "TWO\r\n")}}};
  EXPECT_EQ(BbsListing(two),
            "\r\n GAMES\r\n\r\n"
            "A.ZIP             1000  12-23-26  ONE\r\n"
            "\r\n UTILS\r\n\r\n"
            "B.ZIP             1000  12-23-26  TWO\r\n");
}

TEST(ListingFormats, ImportsReaderReadsEveryDescriptionBackLineForLine) {
  // The reader leaves out the size and date columns: every line of the
  // description comes back as it was, blank lines, code page 437 and ANSI
  // colour included.
  const std::vector<ListedEntry> entries{
      Listed("GAME.ZIP", "A FINE GAME\r\n\r\nTWO PLAYERS\r\n\r\nUploaded by Quillet v1.1\r\n", 5),
      Listed("ART.ZIP", "\xC9\xCD\xCD\xBB\r\n\xBA\x1B[1;31mHI\x1B[0m\xBA\r\n\xC8\xCD\xCD\xBC\r\n", 77),
      Listed("PLAIN.TXT", "ONE LINE\r\n", 1),
      Listed("SHORT.TXT", "", 2),
  };
  for (const bool several : {false, true}) {
    std::vector<ListedDatabase> databases{{"GAMES", entries}};
    if (several) databases.push_back({"UTILS", {Listed("OTHER.ZIP", "ELSEWHERE\r\n", 3)}});
    const DescriptionList read = ParseDescriptionList(BbsListing(databases));
    std::size_t expected = entries.size() + (several ? 1 : 0);
    // The count catches what the lookups below cannot: a heading or a continued line taken for a
    // file of its own. It must be 4 for one database and 5 with UTILS added, so the file names
    // have to differ across both, as the parsed list is keyed by name.
    EXPECT_EQ(read.size(), expected);
    for (const ListedDatabase& database : databases) {
      for (const ListedEntry& listed : database.entries) {
        const auto lines = DescriptionLines(listed);
        std::string text;
        // Lines are joined by a bare newline with none at the end, the form the parser returns:
        // GAME.ZIP becomes "A FINE GAME\n\nTWO PLAYERS", its footer gone.
        for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
        const auto found = read.find(listed.entry.fileName);
        ASSERT_NE(found, read.end()) << listed.entry.fileName;
        EXPECT_EQ(found->second, text) << listed.entry.fileName;
      }
    }
  }
}

TEST(ListingFormats, HtmlEscapesEveryTextAndDrawsColoursAsSpans) {
  ListedEntry hostile = Listed("<B>.ZIP", "<script>alert(1)</script> & \"q\" 'a'\r\n"
                                          "\x1B[1;33mYELLOW\x1B[0m \x1B[44mBLUE\x1B[2J\x07\x01\x7F\r\n"
                                          "\xC9\xCD\xBB\r\n");
  hostile.entry.uploaderName = "<i>Eve</i>\x01";
  const std::string page = HtmlListing({{"GAMES<>", {hostile}}});
  // Bold adds 8 to the foreground, so 1;33 gives f11 on b0. The reset closes that span before the
  // space, and 44 alone gives the default foreground 7 on b4. The clear-screen sequence and the
  // control bytes after BLUE vanish without ending the colour, which runs on into the box
  // characters, now UTF-8, of the next line.
  for (const std::string_view part :
       {"<h2>GAMES&lt;&gt;</h2>", "<h3 class=\"name\">&lt;B&gt;.ZIP</h3>",
        "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot; &#39;a&#39;\n",
        // A colour holds until it is reset, across lines as on the board.
        "<span class=\"f11 b0\">YELLOW</span> <span class=\"f7 b4\">BLUE\n"
        "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97</span></pre>", "&lt;i&gt;Eve&lt;/i&gt;</span>",
        "1000 bytes"})
    EXPECT_NE(page.find(part), std::string::npos) << part << "\nin\n" << page;
  // Finding the escaped form does not rule out a raw copy elsewhere on the page, so the raw tags
  // are looked for too.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  // The cast matters where char is signed: the UTF-8 bytes of the box characters would be negative
  // and fail the comparison. Newline is the one control character allowed, so carriage returns
  // must be gone as well.
  for (const char c : page) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  EXPECT_EQ(page.find('\x7F'), std::string::npos);
}

// The board of the page tests: entries whose texts hold a script, ANSI
// colours, code page 437 art and control bytes.
void FillHostileBoard(const FileBaseBoard& board) {
  // The title is put together from two pieces so that the joined word RANSCRIPT occurs nowhere in
  // the source text; it can show up in a page only if the script ran. The image's error handler
  // below does the same with RANIMG.
  board.Add({"GAMES", "GAME.ZIP", "A FINE GAME\r\n<script>document.title='RAN'+'SCRIPT'</script>\r\n"});
  board.Add({"GAMES", "ART.ZIP",
             "\xC9\xCD\xCD\xCD\xCD\xBB\r\n\xBA\x1B[1;31mDOOM\x1B[0m\xBA\r\n\xC8\xCD\xCD\xCD\xCD\xBC\r\n"});
  board.Add({"UTILS", "TOOL.ZIP",
             "<img src=x onerror=\"document.title='RAN'+'IMG'\">\x01\x02\x07 BELL\r\n"});
}

TEST(ListProgram, ListsTheBoardToStandardOutputOrAFile) {
  const FileBaseBoard board;
  FillHostileBoard(board);
  // The name is given in lower case and must still select GAMES, leaving out the files of UTILS.
  const ToolRun bbs = RunTool(kList, {"--board", board.root().string(), "games"}, "/");
  EXPECT_EQ(bbs.exitCode, 0) << bbs.err;
  EXPECT_EQ(bbs.err, "");
  EXPECT_TRUE(bbs.out.starts_with("GAME.ZIP            10  12-23-26  A FINE GAME\r\n")) << bbs.out;
  EXPECT_NE(bbs.out.find("ART.ZIP "), std::string::npos);
  EXPECT_EQ(bbs.out.find("TOOL.ZIP"), std::string::npos);

  const ScratchDir here;
  // The output name is relative and must land in the directory the program was started in, not in
  // the board's. This run also gives its options as --name=value, where the others use separate
  // words.
  const ToolRun html =
      RunTool(kList, {"--board=" + board.root().string(), "--format=html", "--output", "list.html"},
              here.path());
  EXPECT_EQ(html.exitCode, 0) << html.err;
  EXPECT_EQ(html.out, "");
  const std::string page = testing::TextOf(board::ReadBytes(here.path() / "list.html"));
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page;
  EXPECT_NE(page.find("TOOL.ZIP"), std::string::npos);

  // A second listing replaces the first whole.
  const ToolRun again =
      RunTool(kList, {"--board", board.root().string(), "--output", "list.html", "UTILS"}, here.path());
  EXPECT_EQ(again.exitCode, 0) << again.err;
  // Comparing the whole file shows that nothing of the longer HTML page is left behind the new
  // text. It also shows that the plain format is the default and that, unlike the page, it keeps
  // control bytes as they are.
  EXPECT_EQ(testing::TextOf(board::ReadBytes(here.path() / "list.html")),
            "TOOL.ZIP            10  12-23-26  <img src=x onerror=\"document.title='RAN'+'IMG'\">\x01\x02\x07 BELL\r\n");
}

TEST(ListProgram, RefusesAWrongCommandLineOrBoard) {
  const FileBaseBoard board;
  const ScratchDir empty;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string root = board.root().string();
  // The directory "gone" is never created, so one scratch directory serves three cases: a board
  // without its configuration, a board that does not exist, and an output path whose parent is
  // missing.
  const Case cases[] = {
      {{"--board", root, "--format=pdf"}, "unknown format pdf"},
      {{"--board", root, "--frobnicate"}, "unknown option --frobnicate"},
      {{"--board"}, "--board needs a value"},
      {{"--board", root, "NOSUCH"}, "NOSUCH: no database of that name"},
      {{"--board", empty.path().string()}, "SYSPATHS.CFG is missing or empty"},
      {{"--board", (empty.path() / "gone").string()}, "cannot enter the board's directory"},
      {{"--board", root, "--output", (empty.path() / "gone" / "x.html").string()}, "no such directory"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(kList, c.args, "/");
    EXPECT_EQ(run.exitCode, 2) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    EXPECT_TRUE(run.err.starts_with("quillet-list: ")) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// The chromium of the machine, or nothing.
std::string Chromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  // Walks PATH element by element; an earlier directory wins, and within one "chromium" comes
  // before "chromium-browser". For "/usr/bin:/bin" the start goes 0, 9, 14 and stops past the
  // length of 13. The comparison is <= so that an empty last element gets its turn too.
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    for (const char* name : {"chromium", "chromium-browser"}) {
      const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
      if (!candidate.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    start = end + 1;
  }
  return {};
}

TEST(ListPage, ChromiumShowsEveryEntryAsTextAndRunsNoScript) {
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed: the page is not loaded in a browser";
  const FileBaseBoard board;
  FillHostileBoard(board);
  const ScratchDir here;
  const ToolRun list = RunTool(
      kList, {"--board", board.root().string(), "--format=html", "--output", "page.html"}, here.path());
  ASSERT_EQ(list.exitCode, 0) << list.err;

  // The browser prints the document as it stands after loading, not the file's bytes. Quotes
  // inside text are written plainly there, which is why the expected strings below hold " and '
  // where the file has entities.
  std::vector<std::string> args{"--headless", "--disable-gpu", "--dump-dom",
                                "file://" + (here.path() / "page.html").string()};
  // Chromium refuses to start as root with its sandbox on.
  if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
  // The scratch directory as HOME keeps the browser's profile out of the user's own and lets it go
  // with the test.
  const ToolRun browser = RunTool(chromium, args, here.path(), {"HOME=" + here.path().string()});
  ASSERT_EQ(browser.exitCode, 0) << browser.err;
  const std::string& dom = browser.out;
  ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
  // Every entry, with its texts as text.
  for (const std::string_view shown :
       {"<h3 class=\"name\">GAME.ZIP</h3>", "<h3 class=\"name\">ART.ZIP</h3>",
        "<h3 class=\"name\">TOOL.ZIP</h3>", "<h2>GAMES</h2>", "<h2>UTILS</h2>",
        "&lt;script&gt;document.title='RAN'+'SCRIPT'&lt;/script&gt;",
        "&lt;img src=x onerror=\"document.title='RAN'+'IMG'\"&gt; BELL",
        "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97",
        "\xE2\x95\x91<span class=\"f9 b0\">DOOM</span>\xE2\x95\x91", "Ada Sysop"})
    EXPECT_NE(dom.find(shown), std::string::npos) << shown << "\nin\n" << dom;
  // Nothing ran: the title is the page's own, and the DOM holds no
  // element but the page's.
  EXPECT_NE(dom.find("<title>File listing</title>"), std::string::npos) << dom;
  // The joined words would betray a script that ran and then removed its own element, which the
  // searches for tags after them would miss.
  EXPECT_EQ(dom.find("RANSCRIPT"), std::string::npos);
  EXPECT_EQ(dom.find("RANIMG"), std::string::npos);
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
}

}  // namespace
}  // namespace quillet
