// quillet-check finds each way a file base can disagree with the disk,
// made on purpose one at a time, and nothing on a sound base; its repair
// clears what it owns, never catalogues the board's own files, and puts
// what it catalogues on disk before the entry; a finding that an upload
// clears meanwhile is not reported.
#include "check/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/board_files.h"
#include "support/text_field.h"
#include "testing/entry_layout.h"
#include "testing/file_base_board.h"
#include "testing/power_cut.h"
#include "testing/test_host.h"
#include "testing/tool_run.h"
#include "testing/upload_oracle.h"
#include "upload/adopt.h"
#include "upload/configuration.h"

namespace quillet {
namespace {

using testing::BaseFile;
using testing::BytesOf;
using testing::FileBaseBoard;
using tools_test::RunTool;
using tools_test::ToolRun;

// The path comes from the build as a macro. Tests that go through RunTool start this binary and
// judge its exit code and its two outputs; tests that must steer the clock, the lock or the
// progress display call RunCheck in-process on a TestHost instead.
const std::string kCheck = QUILLET_CHECK_BINARY;
// Several cases rely on its exact size, 36 bytes with the line ends. A store that holds only this
// text is 36 bytes long and the next text begins at offset 37, as offsets count from 1. A change
// of wording here changes the numbers expected below.
constexpr std::string_view kText = "A FILE\r\n\r\nUploaded by Quillet v1.1\r\n";

// A board with databases GAMES and UTILS in directories of their own, and
// ARCADE in GAMES's; DBSEQ.DAT at 100.
board::BoardSpec SharedSpec() {
  // ARCADE is added last and names the directory GAMES already has, so entries of two databases
  // can claim one file on disk. Runs on this board count 3 databases, those on the default board
  // 2.
  board::BoardSpec plan = testing::TestBoard::DefaultSpec();
  plan.databases.push_back({"ARCADE", "FILES\\GAMES"});
  return plan;
}

// The finding lines of a run: its output without the summary.
std::vector<std::string> Findings(const std::string& out) {
  // Cuts the output at line feeds. A last piece without one is kept, since substr then runs to the
  // end; two lines that both end in a line feed give two items and no empty third, as start then
  // equals the size.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  // Only a last line that begins with "checked " is dropped. Output that stops before its summary
  // keeps its last line, and the comparison shows it.
  if (!lines.empty() && lines.back().starts_with("checked ")) lines.pop_back();
  return lines;
}

// Reads the whole file and writes it back longer, so what was there keeps its place. This puts
// bytes after the last whole entry of a .DAT, or after the last text of a .BIN, without an entry
// to go with them.
void AppendTo(const FileBaseBoard& board, const std::string& name, std::string_view bytes) {
  board::Bytes all = board.Get(name);
  all.insert(all.end(), bytes.begin(), bytes.end());
  board.Put(name, all);
}

// One way to harm a base and what the check must then say. The args follow --board on the command
// line, and the lines are compared whole and in order, so a finding too many fails a case as
// surely as one too few.
struct DamageCase {
  std::string what;
  std::function<void(const FileBaseBoard&)> damage;
  std::vector<std::string> args;
  std::vector<std::string> lines;
  // The code also tells how to read the lines: with 0 they are notes, which do not make a run
  // fail, and with 1 they are findings.
  int exitCode = 1;
};

TEST(Check, FindsEachDamageMadeOnPurpose) {
  const std::string text(kText);
  const DamageCase cases[] = {
      {"a sound base", [](const FileBaseBoard& b) {
         b.Put("FILES\\GAMES\\FILES.BBS", BytesOf("GAME.ZIP A list, not an upload\r\n"));
       }, {}, {}, 0},
      {"a missing file",
       [&](const FileBaseBoard& b) { b.Add({"GAMES", "GONE.ZIP", text, std::nullopt, 2}); }, {},
       {"GAMES: GONE.ZIP (entry 2): the file is missing from FILES\\GAMES"}},
      {"a file of another length",
       [&](const FileBaseBoard& b) {
         b.Add({"GAMES", "SHORT.ZIP", text, "0123456789", 2});
         b.Put("FILES\\GAMES\\SHORT.ZIP", BytesOf("012"));
       }, {},
       {"GAMES: SHORT.ZIP (entry 2): the entry says 10 bytes, the file holds 3"}},
      {"an orphan, in any case",
       [](const FileBaseBoard& b) { b.Put("FILES\\UTILS\\new.zip", BytesOf("new")); }, {},
       {"UTILS: new.zip: a file in FILES\\UTILS that no entry names"}},
      {"two files whose names differ only in case are one file to the board",
       [](const FileBaseBoard& b) {
         const auto games = b.root() / "FILES" / "GAMES";
         ASSERT_TRUE(std::filesystem::exists(games / "GAME.ZIP"));
         board::WriteBytes(games / "game.zip", BytesOf("file bytes"));
       }, {}, {}, 0},
      {"a name catalogued twice in one database",
       [&](const FileBaseBoard& b) { b.Add({"GAMES", "game.zip", text, "file bytes", 2}); }, {},
       {"GAMES: game.zip (entry 2): catalogued twice: also entry 1"}},
      {"a name in two databases that share a directory",
       [&](const FileBaseBoard& b) { b.Add({"ARCADE", "GAME.ZIP", text, "file bytes", 2}); }, {},
       {"ARCADE: GAME.ZIP (entry 1): also catalogued in GAMES (entry 1), which shares the file "
        "directory FILES\\GAMES"}},
      {"one name in two directories is no finding",
       [&](const FileBaseBoard& b) { b.Add({"UTILS", "GAME.ZIP", text, "file bytes", 2}); }, {}, {}, 0},
      {"the same bytes under another name, with --content",
       [&](const FileBaseBoard& b) {
         b.Add({"UTILS", "COPY.ZIP", text, "file bytes", 2});
         b.Add({"UTILS", "OTHER.ZIP", text, "file bytez", 3});  // same length, other bytes
       }, {"--content"},
       {"UTILS: COPY.ZIP: the same bytes as GAMES:GAME.ZIP"}},
      {"the same bytes are not looked for without --content",
       [&](const FileBaseBoard& b) { b.Add({"UTILS", "COPY.ZIP", text, "file bytes", 2}); }, {}, {}, 0},
      {"a text outside the store",
       [](const FileBaseBoard& b) {
         BaseFile file{"GAMES", "FAR.ZIP", "", "far", 2};
         FileEntry entry = FileBaseBoard::EntryFor(file, 30);
         entry.descriptionLength = 20;
         b.AddEntry("GAMES", entry);
         b.Put("FILES\\GAMES\\FAR.ZIP", BytesOf("far"));
       }, {},
       {"GAMES: FAR.ZIP (entry 2): its text lies outside GAMES.BIN (offset 30, length 20, the "
        "store holds 36 bytes)"}},
      {"a text that does not end with CR LF",
       [](const FileBaseBoard& b) { b.Add({"GAMES", "CUT.ZIP", "NO LINE END", "c", 2}); }, {},
       {"GAMES: CUT.ZIP (entry 2): its text does not end with CR LF (offset 37, length 11)"}},
      {"a text that ends in LF alone",
       [](const FileBaseBoard& b) { b.Add({"GAMES", "LF.ZIP", "ENDS IN LF\n", "l", 2}); }, {},
       {"GAMES: LF.ZIP (entry 2): its text does not end with CR LF (offset 37, length 11)"}},
      {"offsets and lengths that are not positive",
       [](const FileBaseBoard& b) {
         int number = 2;
         for (const auto& [offset, length] : std::vector<std::pair<int, int>>{{0, 5}, {1, 0}, {-7, -1}}) {
           const std::string name = "N" + std::to_string(number) + ".ZIP";
           FileEntry entry = FileBaseBoard::EntryFor({"GAMES", name, "", "n", number}, offset);
           entry.descriptionLength = length;
           b.AddEntry("GAMES", entry);
           b.Put("FILES\\GAMES\\" + name, BytesOf("n"));
           ++number;
         }
       }, {},
       {"GAMES: N2.ZIP (entry 2): its text's offset or length is not positive (offset 0, length 5)",
        "GAMES: N3.ZIP (entry 3): its text's offset or length is not positive (offset 1, length 0)",
        "GAMES: N4.ZIP (entry 4): its text's offset or length is not positive (offset -7, length -1)"}},
      {"an upload number used twice on the board",
       [&](const FileBaseBoard& b) { b.Add({"UTILS", "TOOL.ZIP", text, "tool", 1}); }, {},
       {"UTILS: TOOL.ZIP (entry 1): upload number 1 is also GAMES:GAME.ZIP's (entry 1)"}},
      {"an upload number beyond DBSEQ.DAT",
       [&](const FileBaseBoard& b) { b.Add({"UTILS", "TOOL.ZIP", text, "tool", 101}); }, {},
       {"UTILS: TOOL.ZIP (entry 1): upload number 101 is greater than DBSEQ.DAT's 100"}},
      {"a torn tail",
       [](const FileBaseBoard& b) { AppendTo(b, "DB\\GAMES.DAT", std::string(100, 'x')); }, {},
       {"GAMES: GAMES.DAT ends in 100 bytes of an incomplete entry (an upload in progress, or a "
        "torn tail; never cut)"}},
      {"text no entry names is a note",
       [](const FileBaseBoard& b) { AppendTo(b, "DB\\GAMES.BIN", "LEFT OVER\r\n"); }, {},
       {"GAMES: note: GAMES.BIN holds 11 bytes at its end that no entry names (left by a run that "
        "failed)"},
       0},
      {"only the databases named",
       [](const FileBaseBoard& b) { b.Put("FILES\\UTILS\\NEW.ZIP", BytesOf("new")); }, {"games"}, {}, 0},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const FileBaseBoard board(SharedSpec());
    board.SetSequence(100);
    board.Add({"GAMES", "GAME.ZIP", std::string(kText), "file bytes", 1});
    c.damage(board);
    std::vector<std::string> args{"--board", board.root().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::Snapshot before = board.Files();
    const ToolRun run = RunTool(kCheck, args, "/");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_EQ(Findings(run.out), c.lines) << run.out;
    const std::size_t notes = c.exitCode == 0 ? c.lines.size() : 0;
    const std::size_t faults = c.lines.size() - notes;
    const std::string summary = std::to_string(faults) + (faults == 1 ? " finding" : " findings") +
                                (notes == 1 ? ", 1 note" : "") + "\n";
    EXPECT_TRUE(run.out.ends_with(summary)) << run.out;
    EXPECT_EQ(run.err, "");
    // Nothing is written.
    EXPECT_EQ(testing::ChangesBetween(before, board.Files()), std::vector<std::string>{});
  }
}

// The base is filled out of order on purpose. The report goes database by database, whatever was
// added first; within one, the torn tail leads, then entries in catalogue order (Z.ZIP before
// A.ZIP), then orphans by name.
TEST(Check, ListsFindingsInAStableOrderWithASummary) {
  const FileBaseBoard board(SharedSpec());
  board.SetSequence(100);
  board.Add({"UTILS", "B.ZIP", std::string(kText), std::nullopt, 5});
  board.Add({"GAMES", "Z.ZIP", std::string(kText), std::nullopt, 1});
  board.Add({"GAMES", "A.ZIP", std::string(kText), "a", 101});
  // ARCADE shares this directory, yet each orphan is reported once, under GAMES. The summary also
  // counts the directory once: A.ZIP and the two orphans make 3 files.
  board.Put("FILES\\GAMES\\ORPHAN2.ZIP", BytesOf("o"));
  board.Put("FILES\\GAMES\\ORPHAN1.ZIP", BytesOf("o"));
  AppendTo(board, "DB\\GAMES.DAT", "torn");
  const ToolRun run = RunTool(kCheck, {"--board", board.root().string()}, "/");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out,
            "GAMES: GAMES.DAT ends in 4 bytes of an incomplete entry (an upload in progress, or a "
            "torn tail; never cut)\n"
            "GAMES: Z.ZIP (entry 1): the file is missing from FILES\\GAMES\n"
            "GAMES: A.ZIP (entry 2): upload number 101 is greater than DBSEQ.DAT's 100\n"
            "GAMES: ORPHAN1.ZIP: a file in FILES\\GAMES that no entry names\n"
            "GAMES: ORPHAN2.ZIP: a file in FILES\\GAMES that no entry names\n"
            "UTILS: B.ZIP (entry 1): the file is missing from FILES\\UTILS\n"
            "checked 3 databases, 3 entries, 3 files: 6 findings\n");
}

TEST(Check, RepairAdvancesTheUploadNumberOnlyUpward) {
  const FileBaseBoard board;
  // Both entries lie above the counter, 7 and 9 against 3, which makes two findings. One advance
  // to the highest number clears both, hence "2 repaired" beside a single "repaired" line.
  board.SetSequence(3);
  board.Add({"GAMES", "GAME.ZIP", std::string(kText), "file bytes", 7});
  board.Add({"UTILS", "TOOL.ZIP", std::string(kText), "tool", 9});
  const ToolRun repair = RunTool(kCheck, {"--board", board.root().string(), "--repair"}, "/");
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(repair.out,
            "repaired: DBSEQ.DAT advanced from 3 to 9\n"
            "checked 2 databases, 2 entries, 2 files: 0 findings, 2 repaired\n");
  EXPECT_EQ(board.Get("DATA\\DBSEQ.DAT"), board::SequenceRecord(9));
  // A second run without --repair shows that the repair really reached the disk, and was not
  // merely announced.
  const ToolRun after = RunTool(kCheck, {"--board", board.root().string()}, "/");
  EXPECT_EQ(after.exitCode, 0) << after.out;
  EXPECT_EQ(after.out, "checked 2 databases, 2 entries, 2 files: 0 findings\n");

  // A new orphan is reported, and said to be left alone: it may be an
  // upload in progress.
  board.Put("FILES\\GAMES\\NEW.ZIP", BytesOf("new"));
  // The file was written a moment ago, well inside the default settling time of 600 seconds. The
  // repair leaves it, still counts it as a finding with exit code 1, and gives the reason on the
  // error output, apart from the report.
  const ToolRun orphan = RunTool(kCheck, {"--board", board.root().string(), "--repair"}, "/");
  EXPECT_EQ(orphan.exitCode, 1);
  EXPECT_EQ(Findings(orphan.out), std::vector<std::string>{"GAMES: NEW.ZIP: a file in FILES\\GAMES that no entry names"});
  EXPECT_EQ(orphan.err, "quillet-check: 1 file that no entry names changed less than 600 seconds ago "
                       "(--settle): left as they are, as an upload may be in progress\n");
  // Without this the orphan would make the next run end with 1 and hide what is tested there.
  board.Remove("FILES\\GAMES\\NEW.ZIP");

  // A number below DBSEQ.DAT's is left alone.
  board.SetSequence(50);
  // The highest number in use is 9 and the counter stands at 50. Lowering it would hand out
  // numbers again that earlier uploads may have had.
  const ToolRun again = RunTool(kCheck, {"--board", board.root().string(), "--repair"}, "/");
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(board.Get("DATA\\DBSEQ.DAT"), board::SequenceRecord(50));
}

// Runs the check in-process on `host` with `args`.
int CheckOn(testing::TestHost& host, std::vector<std::string> args) {
  // The arguments are taken by value, so the strings can be changed and live until RunCheck
  // returns. The program name goes in before the pointers are gathered, as an insert may move the
  // strings and leave earlier pointers dangling.
  args.insert(args.begin(), "quillet-check");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // The host belongs to the caller, so the shared pointer gets a deleter that does nothing; the
  // usual one would delete an object on the stack.
  const auto maker = [&](HostOptions) { return std::shared_ptr<Host>(&host, [](Host*) {}); };
  return RunCheck(static_cast<int>(argv.size()), argv.data(), HostOptions{}, maker);
}

// A repair catalogues in place each orphan that has settled and is a DOS
// name, with its description, and advances DBSEQ.DAT first; a check after
// it finds nothing the repair owns. A young orphan, one that is no DOS
// name, and any orphan of a catalogue with a torn tail stay as they are.
TEST(Check, RepairCataloguesSettledOrphansAndLeavesNothingItOwns) {
  struct SettleCase {
    std::int64_t agedSeconds;
    std::vector<std::string> settle;
    bool adopted;
    // How far back the orphan's modification time is set, as a copy that
    // keeps times sets it: the change time stays that of the copy.
    std::int64_t modifiedBackSeconds = 0;
  };
  const SettleCase cases[] = {
      {700, {}, true}, {0, {}, false}, {700, {"--settle", "1000"}, false}, {0, {"--settle=0"}, true},
      {0, {}, false, 86400}};
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.agedSeconds);
    SCOPED_TRACE(c.modifiedBackSeconds);
    const FileBaseBoard board;
    board.SetSequence(3);
    board.Add({"GAMES", "GAME.ZIP", std::string(kText), "file bytes", 7});
    board.Add({"UTILS", "TOOL.ZIP", std::string(kText), "tool", 2});
    board.Put("FILES\\GAMES\\NEW.ZIP", BytesOf("new bytes"));
    const auto newZip = board.root() / "FILES" / "GAMES" / "NEW.ZIP";
    std::filesystem::last_write_time(newZip, std::filesystem::last_write_time(newZip) -
                                                 std::chrono::seconds(c.modifiedBackSeconds));
    board.Put("FILES\\GAMES\\FILES.BBS", BytesOf("NEW.ZIP    A NEW ONE\r\n"));
    board.Put("FILES\\GAMES\\a-long-name.zip", BytesOf("long"));
    board.Put("FILES\\UTILS\\MORE.ZIP", BytesOf("more"));
    AppendTo(board, "DB\\UTILS.DAT", "torn");
    testing::TestHost host(board.root());
    host.clockAheadNanoseconds = c.agedSeconds * 1'000'000'000;
    std::vector<std::string> args{"--repair"};
    args.insert(args.end(), c.settle.begin(), c.settle.end());
    EXPECT_EQ(CheckOn(host, args), kCheckFound) << host.console << host.errors;
    EXPECT_NE(host.console.find("repaired: DBSEQ.DAT advanced from 3 to 7\n"), std::string::npos)
        << host.console;
    EXPECT_EQ(host.console.find("repaired: GAMES: NEW.ZIP catalogued in place as #8\n") != std::string::npos,
              c.adopted)
        << host.console;
    const board::Bytes catalogue = board.Get("DB\\GAMES.DAT");
    ASSERT_EQ(catalogue.size(), (c.adopted ? 2 : 1) * FileEntry::kLength);
    if (c.adopted) {
      const FileEntry entry =
          FileEntry::Decode(std::span(catalogue).subspan(FileEntry::kLength, FileEntry::kLength));
      EXPECT_EQ(TrimText(entry.fileName), "NEW.ZIP");
      EXPECT_EQ(entry.fileSize, 9);
      EXPECT_EQ(entry.sequenceNumber, 8);
      EXPECT_EQ(TrimText(entry.shortDescription), "A NEW ONE");
    }
    EXPECT_EQ(board.Get("FILES\\GAMES\\NEW.ZIP"), BytesOf("new bytes"));
    // The torn tail is never cut, and nothing is catalogued after it.
    EXPECT_EQ(board.Get("DB\\UTILS.DAT").size(), FileEntry::kLength + 4);
    EXPECT_NE(host.errors.find("1 file that no entry names left as they are: their catalogue ends "
                               "in part of an entry\n"),
              std::string::npos)
        << host.errors;

    testing::TestHost after(board.root());
    EXPECT_EQ(CheckOn(after, {}), kCheckFound);
    std::vector<std::string> expected{
        "GAMES: a-long-name.zip: a file in FILES\\GAMES that no entry names",
        "UTILS: UTILS.DAT ends in 4 bytes of an incomplete entry (an upload in progress, or a torn tail; never cut)",
        "UTILS: MORE.ZIP: a file in FILES\\UTILS that no entry names"};
    if (!c.adopted)
      expected.insert(expected.begin(), "GAMES: NEW.ZIP: a file in FILES\\GAMES that no entry names");
    EXPECT_EQ(Findings(after.console), expected);
  }
}

// The board's own programs draw numbers without the lock: a repair writes
// DBSEQ.DAT only where it still holds less than the highest number
// catalogued.
TEST(Check, RepairNeverMovesTheUploadNumberDown) {
  const FileBaseBoard board;
  board.SetSequence(2);
  board.Add({"GAMES", "GAME.ZIP", std::string(kText), "file bytes", 5});
  testing::TestHost host(board.root());
  bool drawn = false;
  host.beforeOperation = [&](int) {
    // A node of the board draws numbers up to 20 as the repair opens
    // DBSEQ.DAT to advance it.
    if (drawn || host.calls.back() != "Open DATA\\DBSEQ.DAT") return;
    drawn = true;
    board.SetSequence(20);
  };
  EXPECT_EQ(CheckOn(host, {"--repair"}), kCheckClean) << host.console << host.errors;
  ASSERT_TRUE(drawn);
  EXPECT_EQ(board.Get("DATA\\DBSEQ.DAT"), board::SequenceRecord(20));
  // Nothing was advanced, and nothing is said to be.
  EXPECT_EQ(host.console.find("repaired"), std::string::npos) << host.console;
}

// A repair writes the board, so a mount whose locks stay on this machine
// is refused before anything is read; a check alone goes on.
TEST(Check, ARepairOnAMountWhoseLocksStayHereIsRefused) {
  const FileBaseBoard board;
  board.SetSequence(2);
  board.Add({"GAMES", "GAME.ZIP", std::string(kText), "file bytes", 5});
  for (const bool repair : {true, false}) {
    SCOPED_TRACE(repair ? "--repair" : "a check");
    testing::TestHost host(board.root());
    host.mount = MountDescription{"/mnt/bbs", "nfs", "rw,vers=3,nolock", true};
    const auto sequence = board.Get("DATA\\DBSEQ.DAT");
    EXPECT_EQ(CheckOn(host, repair ? std::vector<std::string>{"--repair"} : std::vector<std::string>{}),
              repair ? kCheckUsage : kCheckFound)
        << host.console << host.errors;
    EXPECT_EQ(board.Get("DATA\\DBSEQ.DAT"), sequence);
    EXPECT_EQ(host.errors.find("/mnt/bbs is mounted with ") != std::string::npos, repair) << host.errors;
  }
}

// And they append entries without it: a tail torn since the recheck takes
// no orphan, since the repair's entries would be written over its bytes.
TEST(Check, RepairLeavesTheOrphansOfACatalogueTornSinceTheRecheck) {
  const FileBaseBoard board;
  board.SetSequence(2);
  board.Add({"UTILS", "TOOL.ZIP", std::string(kText), "tool", 2});
  board.Put("FILES\\UTILS\\MORE.ZIP", BytesOf("more"));
  testing::TestHost host(board.root());
  host.clockAheadNanoseconds = 700'000'000'000;  // the orphan has settled
  bool torn = false;
  host.beforeOperation = [&](int) {
    // A node of the board starts an entry as the repair, past the recheck,
    // reads the board's configuration to catalogue the orphan.
    if (torn || host.calls.back() != "Open MAIN.CFG") return;
    torn = true;
    AppendTo(board, "DB\\UTILS.DAT", "torn");
  };
  EXPECT_EQ(CheckOn(host, {"--repair"}), kCheckFound) << host.console << host.errors;
  ASSERT_TRUE(torn);
  EXPECT_EQ(host.console.find("repaired: UTILS: MORE.ZIP"), std::string::npos) << host.console;
  EXPECT_NE(host.errors.find("UTILS.DAT now ends in part of an entry: its orphans are left as they are\n"),
            std::string::npos)
      << host.errors;
  EXPECT_EQ(board.Get("DB\\UTILS.DAT").size(), FileEntry::kLength + 4);
}

TEST(Check, ReportsNothingThatAnUploadClearedBeforeTheRecheck) {
  const FileBaseBoard board;
  board.SetSequence(1);
  board.Add({"GAMES", "GAME.ZIP", std::string(kText), "file bytes", 1});
  // An upload half done: its file placed, its number drawn, no entry yet;
  // and an entry whose file is still being placed.
  board.Put("FILES\\GAMES\\NEW.ZIP", BytesOf("new"));
  // Number 2 is above the counter's 1, so this entry is out of step twice, by its missing file and
  // by its number. Both must be gone at the second look.
  board.Add({"UTILS", "LATE.ZIP", std::string(kText), std::nullopt, 2});
  board.SetSequence(1);
  testing::TestHost host(board.root());
  int locks = 0;
  // The hook runs before each host operation and looks at the call logged last. The test for
  // LockBoard comes first, so other calls do not raise the count, and the upload is finished
  // exactly once, just before the second lock.
  host.beforeOperation = [&](int) {
    if (!host.calls.back().starts_with("LockBoard") || ++locks != 2) return;
    // The upload finishes before the second hold of the lock.
    board.Put("FILES\\UTILS\\LATE.ZIP", BytesOf("file bytes"));
    board.SetSequence(3);
    board.Add({"GAMES", "NEW.ZIP", std::string(kText), "new", 3});
  };
  const auto maker = [&](HostOptions) { return std::shared_ptr<Host>(&host, [](Host*) {}); };
  std::string program = "quillet-check";
  std::vector<char*> argv{program.data()};
  const int code = RunCheck(1, argv.data(), HostOptions{}, maker);
  // The first hold collects what looks wrong and the second looks at it again. With a single hold
  // the upload would never finish here and its halves would be reported.
  EXPECT_EQ(locks, 2);
  EXPECT_EQ(code, 0) << host.console << host.errors;
  // The counts are those of the first look: entries GAME.ZIP and LATE.ZIP, files GAME.ZIP and
  // NEW.ZIP. After the upload there are three of each, so a count of 3 would mean the summary had
  // been taken anew.
  EXPECT_EQ(host.console, "checked 2 databases, 2 entries, 2 files: 0 findings\n");
  // Under the first hold only the lengths are taken (Identify), before any
  // catalogue or store is opened.
  const auto first = std::find_if(host.calls.begin(), host.calls.end(),
                                  [](const std::string& c) { return c.starts_with("LockBoard"); });
  ASSERT_NE(first, host.calls.end());
  for (auto call = first + 1; call != host.calls.end() && !call->starts_with("OpenExisting"); ++call)
    EXPECT_TRUE(call->starts_with("Identify")) << *call;
}

TEST(Check, ShowsItsProgressOnlyWhereAPersonWatches) {
  for (const bool watched : {false, true}) {
    const FileBaseBoard board;
    board.SetSequence(1);
    board.Add({"GAMES", "GAME.ZIP", std::string(kText), "file bytes", 1});
    testing::TestHost host(board.root());
    // Stands for a person at a terminal. The report on the console must be the same either way;
    // only the error output may differ.
    host.errorsWatched = watched;
    const auto maker = [&](HostOptions) { return std::shared_ptr<Host>(&host, [](Host*) {}); };
    HostOptions options;
    // With no delay the progress shows at once, so the test need not wait for a slow run.
    options.progressAfter = std::chrono::milliseconds(0);
    std::string program = "quillet-check";
    std::vector<char*> argv{program.data()};
    EXPECT_EQ(RunCheck(1, argv.data(), options, maker), 0) << host.errors;
    EXPECT_EQ(host.console, "checked 2 databases, 1 entry, 1 file: 0 findings\n");
    if (watched) {
      // The carriage return goes back to the start of the line and the escape sequence erases the
      // rest of it, so each message replaces the one before.
      EXPECT_NE(host.errors.find("\rreading GAMES\x1b[K"), std::string::npos) << host.errors;
      EXPECT_TRUE(host.errors.ends_with("\r\x1b[K")) << host.errors;  // cleared at the end
    } else {
      EXPECT_EQ(host.errors, "");
    }
  }
}

TEST(Check, RefusesAWrongCommandLineOrBoard) {
  const FileBaseBoard board;
  // A directory without any board files, for the last case of the table.
  const tools_test::ScratchDir empty;
  const std::string root = board.root().string();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--board", root, "--frobnicate"}, "unknown option --frobnicate"},
      {{"--board"}, "--board needs a value"},
      {{"--board", root, "NOSUCH"}, "NOSUCH: no database of that name"},
      {{"--board", empty.path().string()}, "SYSPATHS.CFG is missing or empty"},
  };
  for (const auto& [args, message] : cases) {
    const ToolRun run = RunTool(kCheck, args, "/");
    // Code 2 keeps a run that could not be made apart from 1, a run that found something. A script
    // can then tell a mistyped option from a damaged base.
    EXPECT_EQ(run.exitCode, 2) << message;
    // Nothing may reach the standard output, so a refusal cannot be taken for a report without
    // findings.
    EXPECT_EQ(run.out, "") << message;
    EXPECT_TRUE(run.err.starts_with("quillet-check: ")) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

// What a sysop copied into a file directory (`directory`, a DOS name)
// with cp, and did not sync: for a power cut, each a name with its length
// (a write of the directory) and its bytes (a write of the file), made
// before the run and flushed by nothing yet. Returns each file's bytes by
// its name.
std::map<std::string, board::Bytes> CopiedUnflushed(const FileBaseBoard& board,
                                                    testing::WriteJournal& journal,
                                                    const std::string& directory, int count) {
  std::map<std::string, board::Bytes> copied;
  for (int i = 0; i < count; ++i) {
    const std::string name = "COPY" + std::to_string(i) + ".ZIP";
    const board::Bytes bytes(400 + i, static_cast<std::uint8_t>('a' + i));
    board.Put(directory + "\\" + name, bytes);
    journal.Placed(0, board.At(directory + "\\" + name), bytes, /*dataFlushed=*/false,
                   /*nameFlushed=*/false);
    copied[name] = bytes;
  }
  return copied;
}

// Every board a power cut after any operation of the run can leave: each
// entry of GAMES names a file of FILES\GAMES that holds its bytes (the very
// bytes copied, for a file the run adopted), and the catalogue is sound;
// once the run is done, nothing it wrote is left unflushed. Records how
// many boards were looked at.
void ExpectNoCutLosesACataloguedFile(const testing::WriteJournal& journal,
                                     const testing::Snapshot& before, const testing::TestHost& host,
                                     const std::map<std::string, board::Bytes>& copied) {
  EXPECT_EQ(journal.UnflushedAt(host.operations), 0);
  int states = 0;
  for (int k = 1; k <= host.operations; ++k) {
    for (const testing::Snapshot& cut : journal.BoardsAfterPowerCut(before, k)) {
      ++states;
      const std::string context =
          "power cut after operation " + std::to_string(k) + " (" + host.calls[k - 1] + ")";
      EXPECT_EQ(testing::CheckCatalogue(cut, "GAMES"), std::vector<std::string>{}) << context;
      if (!cut.contains("DB/GAMES.DAT")) continue;
      const board::Bytes& catalogue = cut.at("DB/GAMES.DAT");
      for (std::size_t i = 0; i < catalogue.size() / testing::kEntryLength; ++i) {
        const testing::EntryFields entry = testing::DecodeEntry(catalogue, i);
        const std::string name = TrimText(entry.fileName);
        const auto file = cut.find("FILES/GAMES/" + name);
        const auto bytes = copied.find(name);
        if (file == cut.end()) {
          ADD_FAILURE() << context << ": " << name << " is catalogued, and its file is gone";
        } else if (bytes != copied.end() ? file->second != bytes->second
                                         : file->second.size() != static_cast<std::size_t>(entry.fileSize)) {
          ADD_FAILURE() << context << ": " << name << " is catalogued, and its file lost its bytes ("
                        << std::count(file->second.begin(), file->second.end(), 0) << " of "
                        << file->second.size() << " are zeros)";
        }
      }
    }
  }
  ::testing::Test::RecordProperty("power_cut_states", states);
  EXPECT_GT(states, host.operations);
}

Configuration GamesOf(BoardFiles& files) {
  Configuration config = ReadBoardRecords(files);
  FindDatabase(files, "GAMES", config);
  return config;
}

// quillet-import --adopt catalogues through AdoptFiles, batch by batch,
// and writes nothing else: files copied into the file directory and never
// flushed are on disk before an entry names them, whatever operation a
// power cut follows.
TEST(AdoptPowerCut, NoEntryNamesAFileThatLostItsBytes) {
  const FileBaseBoard board;
  board.SetSequence(1);
  board.Add({"GAMES", "GAME.ZIP", std::string(kText), "file bytes", 1});
  const testing::Snapshot before = board.Files();
  testing::WriteJournal journal(board.root());
  const auto copied = CopiedUnflushed(board, journal, "FILES\\GAMES", 3);
  testing::TestHost host(board.root());
  host.journal = &journal;
  BoardFiles files(host);
  const Configuration config = GamesOf(files);
  std::vector<AdoptItem> items;
  // Texts as the upload writes them, which the catalogue's check expects.
  std::string text = testing::StoredDescription("COPIED");
  text.resize(text.size() - 2);  // the store's closing CR LF is the batch's
  for (const auto& [name, bytes] : copied) items.push_back({name, "COPIED", text});
  const Adopted adopted = AdoptFiles(files, config, std::string(40, ' '), items);
  EXPECT_EQ(adopted.verdicts, std::vector<AdoptVerdict>(copied.size(), AdoptVerdict::kAdopted));
  EXPECT_EQ(board.Get("DB\\GAMES.DAT").size(), (1 + copied.size()) * FileEntry::kLength);
  ExpectNoCutLosesACataloguedFile(journal, before, host, copied);
}

// The same for quillet-check --repair, which adopts the orphans that have
// settled.
TEST(RepairPowerCut, NoEntryNamesAFileThatLostItsBytes) {
  const FileBaseBoard board;
  board.SetSequence(1);
  board.Add({"GAMES", "GAME.ZIP", std::string(kText), "file bytes", 1});
  const testing::Snapshot before = board.Files();
  testing::WriteJournal journal(board.root());
  const auto copied = CopiedUnflushed(board, journal, "FILES\\GAMES", 3);
  testing::TestHost host(board.root());
  host.journal = &journal;
  host.clockAheadNanoseconds = 700'000'000'000;  // the copies have settled
  EXPECT_EQ(CheckOn(host, {"--repair"}), kCheckClean) << host.console << host.errors;
  for (const auto& [name, bytes] : copied)
    EXPECT_NE(host.console.find("repaired: GAMES: " + name + " catalogued in place"), std::string::npos)
        << host.console;
  ExpectNoCutLosesACataloguedFile(journal, before, host, copied);
}

// Many files adopted at once cost one flush of their volume, not one
// flush each: no file the run did not write is flushed on its own.
TEST(AdoptFlushes, ManyFilesOnOneVolumeTakeOneFlushOfIt) {
  constexpr int kFiles = 200;
  const FileBaseBoard board;
  board.SetSequence(1);
  std::vector<AdoptItem> items;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "F" + std::to_string(i) + ".ZIP";
    board.Put("FILES\\GAMES\\" + name, board::Bytes(10, 'f'));
    items.push_back({name, "MANY", "MANY"});
  }
  struct stat directory {}, file {};
  ASSERT_EQ(stat(board.At("FILES\\GAMES").c_str(), &directory), 0);
  ASSERT_EQ(stat(board.At("FILES\\GAMES\\F0.ZIP").c_str(), &file), 0);
  if (file.st_dev != directory.st_dev)
    GTEST_SKIP() << "a file system whose files and directories tell other devices (an overlay)";
  testing::TestHost host(board.root());
  BoardFiles files(host);
  const Configuration config = GamesOf(files);
  const Adopted adopted = AdoptFiles(files, config, std::string(40, ' '), items);
  EXPECT_EQ(adopted.verdicts, std::vector<AdoptVerdict>(kFiles, AdoptVerdict::kAdopted));
  const auto count = [&](const std::string& call) {
    return std::count(host.calls.begin(), host.calls.end(), call);
  };
  EXPECT_EQ(count("FlushVolumeOf FILES\\GAMES"), 1);
  EXPECT_EQ(count("Flush"), 0);  // a flush of a file this run did not write
  // The volume's flush comes before the first write of the batch.
  const auto flushed = std::find(host.calls.begin(), host.calls.end(), "FlushVolumeOf FILES\\GAMES");
  const auto firstWrite = std::find_if(host.calls.begin(), host.calls.end(), [](const std::string& c) {
    return c == "WriteAt" || c == "Append";
  });
  EXPECT_LT(flushed, firstWrite);
}

// A file whose bytes lie on another volume than its name's (a link to
// it) is flushed on its own: the file directory's volume's flush does not
// reach it.
TEST(AdoptFlushes, AFileOnAnotherVolumeIsFlushedOnItsOwn) {
  const FileBaseBoard board;
  board.SetSequence(1);
  board.Put("FILES\\GAMES\\NEAR.ZIP", BytesOf("near"));
  struct stat here {}, there {};
  const std::filesystem::path other = "/dev/shm";
  if (stat(board.root().c_str(), &here) != 0 || stat(other.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev)
    GTEST_SKIP() << "no other volume at " << other;
  const std::filesystem::path far = other / ("quillet-far-" + std::to_string(getpid()) + ".zip");
  board::WriteBytes(far, BytesOf("far bytes"));
  std::filesystem::create_symlink(far, board.At("FILES\\GAMES\\FAR.ZIP"));
  testing::TestHost host(board.root());
  BoardFiles files(host);
  const Configuration config = GamesOf(files);
  const Adopted adopted =
      AdoptFiles(files, config, std::string(40, ' '), {{"FAR.ZIP", "FAR", "FAR"}, {"NEAR.ZIP", "NEAR", "NEAR"}});
  std::filesystem::remove(far);
  if (adopted.verdicts[0] == AdoptVerdict::kNotThere)
    GTEST_SKIP() << "the host does not follow a link in a file directory";
  EXPECT_EQ(adopted.verdicts, (std::vector<AdoptVerdict>{AdoptVerdict::kAdopted, AdoptVerdict::kAdopted}));
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "Flush"), 1);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "FlushVolumeOf FILES\\GAMES"), 1);
}

// An item whose name no longer leads to the file the caller looked at is
// not adopted.
TEST(Adopt, AFileReplacedSinceItWasLookedAtIsNotAdopted) {
  const FileBaseBoard board;
  board.SetSequence(1);
  board.Put("FILES\\GAMES\\NEW.ZIP", BytesOf("first"));
  testing::TestHost host(board.root());
  BoardFiles files(host);
  const Configuration config = GamesOf(files);
  const FileStatus lookedAt = *host.Identify("FILES\\GAMES\\NEW.ZIP");
  // Another file renamed over it (made while the first is there: another inode).
  board.Put("FILES\\GAMES\\NEW.TMP", BytesOf("second"));
  std::filesystem::rename(board.At("FILES\\GAMES\\NEW.TMP"), board.At("FILES\\GAMES\\NEW.ZIP"));
  const Adopted adopted =
      AdoptFiles(files, config, std::string(40, ' '), {{"NEW.ZIP", "NEW", "NEW", lookedAt}});
  EXPECT_EQ(adopted.verdicts, std::vector<AdoptVerdict>{AdoptVerdict::kNotThere});
  EXPECT_FALSE(board.Has("DB\\GAMES.DAT") && !board.Get("DB\\GAMES.DAT").empty());
}

// The repair refuses what the upload, the import, --adopt and quillet-tic
// refuse: a board file under another name (a second link to it), compared
// as files; the other orphans beside it are catalogued.
TEST(Check, RepairNeverCataloguesTheBoardsOwnFiles) {
  const FileBaseBoard board;
  board.SetSequence(2);
  board.Add({"GAMES", "GAME.ZIP", std::string(kText), "file bytes", 1});
  board.Add({"UTILS", "TOOL.ZIP", std::string(kText), "tool", 2});
  board.Put("FILES\\GAMES\\NEW.ZIP", BytesOf("new bytes"));
  board.Put("DATA\\NOTES.TXT", BytesOf("the sysop's own"));
  std::filesystem::create_hard_link(board.At("DATA\\USERFILE.DAT"), board.At("FILES\\GAMES\\USERS.DAT"));
  std::filesystem::create_hard_link(board.At("DB\\UTILS.DAT"), board.At("FILES\\GAMES\\CAT.DAT"));
  std::filesystem::create_hard_link(board.At("DATA\\NOTES.TXT"), board.At("FILES\\GAMES\\NOTES.TXT"));
  const board::Bytes users = board.Get("DATA\\USERFILE.DAT");
  testing::TestHost host(board.root());
  host.clockAheadNanoseconds = 700'000'000'000;
  EXPECT_EQ(CheckOn(host, {"--repair"}), kCheckFound) << host.console << host.errors;
  EXPECT_NE(host.console.find("repaired: GAMES: NEW.ZIP catalogued in place as #3\n"), std::string::npos)
      << host.console;
  for (const char* line :
       {"quillet-check: GAMES: USERS.DAT, a file that no entry names, left as it is: "
        "FILES\\GAMES\\USERS.DAT is the board's own DATA\\USERFILE.DAT, which is never uploaded\n",
        "quillet-check: GAMES: CAT.DAT, a file that no entry names, left as it is: "
        "FILES\\GAMES\\CAT.DAT is a second link to the board's DB\\UTILS.DAT, which is never uploaded\n",
        "quillet-check: GAMES: NOTES.TXT, a file that no entry names, left as it is: "
        "FILES\\GAMES\\NOTES.TXT is a second link to the board's DATA\\NOTES.TXT, which is never uploaded\n"})
    EXPECT_NE(host.errors.find(line), std::string::npos) << host.errors;
  const board::Bytes catalogue = board.Get("DB\\GAMES.DAT");
  ASSERT_EQ(catalogue.size(), 2 * FileEntry::kLength);
  EXPECT_EQ(TrimText(testing::DecodeEntry(catalogue, 1).fileName), "NEW.ZIP");
  EXPECT_EQ(board.Get("DATA\\USERFILE.DAT"), users);
  // They stay findings.
  testing::TestHost after(board.root());
  EXPECT_EQ(CheckOn(after, {}), kCheckFound);
  EXPECT_EQ(Findings(after.console),
            (std::vector<std::string>{"GAMES: CAT.DAT: a file in FILES\\GAMES that no entry names",
                                      "GAMES: NOTES.TXT: a file in FILES\\GAMES that no entry names",
                                      "GAMES: USERS.DAT: a file in FILES\\GAMES that no entry names"}));
}

// A database whose file directory is the board's data directory, its
// database directory, or the main directory that holds its configuration:
// the repair catalogues nothing of it and says why on standard error.
TEST(Check, RepairRefusesAFileDirectoryThatIsTheBoardsOwn) {
  struct DirectoryCase {
    std::string directory;
    std::string why;
  };
  const DirectoryCase cases[] = {
      {"DATA", "its file directory DATA is the board's data directory, where only the board's own "
               "files belong; give the database a file directory of its own"},
      {"data\\", "its file directory data\\ is the board's data directory DATA, where only the "
                 "board's own files belong; give the database a file directory of its own"},
      {"DB", "its file directory DB is the board's database directory, where only the board's own "
             "files belong; give the database a file directory of its own"},
      {".", "its file directory . holds the board's MAIN.CFG, where only the board's own files "
            "belong; give the database a file directory of its own"},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.directory);
    board::BoardSpec plan = testing::TestBoard::DefaultSpec();
    plan.databases.push_back({"BOARD", c.directory});
    const FileBaseBoard board(plan);
    board.SetSequence(1);
    board.Add({"GAMES", "GAME.ZIP", std::string(kText), "file bytes", 1});
    board.Put("DATA\\STATHIVE.DAT", board::StatsRecord(1, 1));
    const testing::Snapshot before = board.Files();
    testing::TestHost host(board.root());
    host.clockAheadNanoseconds = 700'000'000'000;
    EXPECT_EQ(CheckOn(host, {"--repair", "BOARD"}), kCheckFound) << host.console << host.errors;
    EXPECT_EQ(host.console.find("repaired: BOARD"), std::string::npos) << host.console;
    const std::string said = " that no entry names left as they are: " + c.why + "\n";
    EXPECT_TRUE(host.errors.starts_with("quillet-check: BOARD: ")) << host.errors;
    EXPECT_NE(host.errors.find(said), std::string::npos) << host.errors;
    // Nothing written: no entry, no text, no number drawn.
    for (const std::string& change : testing::ChangesBetween(before, board.Files()))
      EXPECT_TRUE(change.ends_with(".LCK")) << change;
  }
}

}  // namespace
}  // namespace quillet
