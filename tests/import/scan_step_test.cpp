// quillet-import --scan: the command's words, and imports through a
// stand-in scanner written here (accepting, refusing, failing, hanging,
// reading the copy, changing the source) and through clamscan offline.
#include "intake/scan_step.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "import/import_run.h"
#include "platform/dos_error.h"
#include "support/text_field.h"
#include "testing/entry_layout.h"
#include "testing/board_files.h"
#include "testing/test_board.h"
#include "testing/test_host.h"
#include "testing/tool_run.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::BytesOf;
using testing::Snapshot;
using testing::TestBoard;
using testing::TestHost;

TEST(ScanCommandWords, SplitsAtBlanksAndKeepsQuotedWordsWhole) {
  using Words = std::optional<std::vector<std::string>>;
  const struct {
    const char* command;
    Words words;
  } cases[] = {
      {"clamscan", Words{{"clamscan"}}},
      {"  clamscan   --no-summary\t-d x.hdb ", Words{{"clamscan", "--no-summary", "-d", "x.hdb"}}},
      {"scan 'two words' \"it's\"", Words{{"scan", "two words", "it's"}}},
      {"scan a'b c'd", Words{{"scan", "ab cd"}}},
      {"scan ''", Words{{"scan", ""}}},
      {"scan $HOME *.zip >out", Words{{"scan", "$HOME", "*.zip", ">out"}}},
      {"scan 'open", std::nullopt},
      {"scan \"open", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(ScanCommandWords(c.command), c.words);
  }
}

// Runs the import in-process on a test host, which `host` keeps.
int Import(const TestBoard& board, std::vector<std::string> args, std::shared_ptr<TestHost>* host = nullptr) {
  args.insert(args.begin(), "quillet-import");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const HostMaker maker = [&](HostOptions options) {
    auto made = std::make_shared<TestHost>(board.root(), options);
    if (host) *host = made;
    return std::shared_ptr<Host>(made);
  };
  const int code = RunImport(static_cast<int>(args.size()), argv.data(), {}, {}, maker);
  std::fflush(stdout);
  return code;
}

void WriteScript(const fs::path& path, const std::string& text) {
  board::WriteBytes(path, BytesOf("#!/bin/sh\n" + text));
  fs::permissions(path, fs::perms::owner_all);
}

// Uploads beside a board, and a stand-in scanner: `scanner MODE FILE`
// keeps the path it was given and the bytes it read there, takes the
// board lock itself (which it could not while the import held it), says
// its mode, then accepts (0), refuses (1), fails (2), hangs, or changes
// the source after it read it and accepts.
class ScanTest : public ::testing::Test {
 protected:
  ScanTest() {
    tools_ = fs::canonical(outside_.path());
    incoming_ = tools_ / "up";
    fs::create_directory(incoming_);
    board::WriteBytes(incoming_ / "FILES.BBS", BytesOf("GAME.ZIP A GAME\r\n"));
    WriteScript(tools_ / "scanner",
                "for last; do :; done\n"
                "echo \"$last\" > '" + (tools_ / "path").string() + "'\n"
                "cat \"$last\" > '" + (tools_ / "read").string() + "' || exit 9\n"
                "'" QUILLET_HOLD_BINARY "' --board \"$SCAN_TEST_BOARD\" --wait 0 -- true || exit 8\n"
                "echo \"scanned: $1\"\n"
                "case $1 in\n"
                "  accept) exit 0 ;;\n"
                "  refuse) echo 'Eicar FOUND' >&2; exit 1 ;;\n"
                "  fail) exit 2 ;;\n"
                "  hang) exec sleep 60 ;;\n"
                "  interrupt) kill -INT $PPID; sleep 60; touch '" + (tools_ / "slept").string() + "'; exit 0 ;;\n"
                "  change) printf 'G' | dd of='" + (incoming_ / "GAME.ZIP").string() +
                "' bs=1 seek=10 conv=notrunc 2>/dev/null; exit 0 ;;\n"
                "esac\n"
                "exit 7\n");
  }
  std::string Scanner() const { return (tools_ / "scanner").string(); }
  std::string Line(const std::string& rest) const { return (incoming_ / "GAME.ZIP").string() + rest; }

  testing::TempDir outside_;
  fs::path tools_;
  fs::path incoming_;
};

const Bytes kGame(3000, 'g');

TEST_F(ScanTest, EachVerdictOfTheScannerHasItsOutcome) {
  const std::string scanner = Scanner();
  const std::string missing = (tools_ / "no-such-scanner").string();
  const struct {
    const char* name;
    std::vector<std::string> options;
    int code;
    std::string line;  // on standard output
    std::string said;  // the scanner's line on standard error, or empty
    bool placed;
  } cases[] = {
      {"accepted", {"--scan", scanner + " accept"}, kImportDone, "added GAME.ZIP #", "scanned: accept", true},
      {"refused", {"--scan", scanner + " refuse"}, kImportSkipped, Line(": refused by the scanner\n"),
       "Eicar FOUND", false},
      {"failed", {"--scan", scanner + " fail"}, kImportFailed,
       Line(": the scanner " + scanner + " failed (exit 2); the file stays\n"), "scanned: fail", false},
      {"too slow", {"--scan-timeout", "1", "--scan", scanner + " hang"}, kImportSkipped,
       Line(": refused by the scanner (no verdict within 1 s)\n"), "", false},
      {"not there", {"--scan", missing}, kImportFailed,
       Line(": the scanner " + missing + " could not be started: "), "", false},
      {"changed after its scan", {"--scan", scanner + " change"}, kImportSkipped,
       Line(": it changed after the scanner read it; the next run scans it again\n"), "scanned: change",
       false},
  };
  for (const auto& c : cases) {
    for (const bool move : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (move ? " (move)" : " (copy)"));
      TestBoard board;
      setenv("SCAN_TEST_BOARD", board.root().c_str(), 1);
      board::WriteBytes(incoming_ / "GAME.ZIP", kGame);
      fs::remove(tools_ / "read");
      const Snapshot before = board.Files();
      std::vector<std::string> args = c.options;
      if (move) args.push_back("--move");
      args.insert(args.end(), {"GAMES", incoming_.string()});
      std::shared_ptr<TestHost> host;
      EXPECT_EQ(Import(board, args, &host), c.code) << host->console << host->errors;
      EXPECT_NE(host->console.find(c.line), std::string::npos) << host->console;
      if (!c.said.empty()) {
        EXPECT_NE(host->errors.find("quillet-import: " + Line(": " + c.said + "\n")), std::string::npos)
            << host->errors;
      }
      // Run once, under no lock of this import.
      EXPECT_EQ(host->locksHeldWhenRunOnFile, std::vector<int>{0});
      EXPECT_EQ(board.Has("FILES\\GAMES\\GAME.ZIP"), c.placed);
      if (c.placed) {
        EXPECT_EQ(board.Get("FILES\\GAMES\\GAME.ZIP"), kGame);
      } else {
        EXPECT_EQ(board.Files(), before);
      }
      // A file not placed stays where it was; a moved one that was placed is gone.
      EXPECT_EQ(fs::exists(incoming_ / "GAME.ZIP"), !(c.placed && move));
      EXPECT_EQ(host->openFiles(), 0);
    }
  }
  unsetenv("SCAN_TEST_BOARD");
}

// The scanner reads the copy through /dev/fd/N: the bytes of the source
// as they were, under no name of the board's or the uploads' directories.
TEST_F(ScanTest, TheScannerReadsTheCopyThroughItsDescriptor) {
  TestBoard board;
  setenv("SCAN_TEST_BOARD", board.root().c_str(), 1);
  const Bytes game = BytesOf(std::string(70000, 'x') + "the end");
  board::WriteBytes(incoming_ / "GAME.ZIP", game);
  std::shared_ptr<TestHost> host;
  ASSERT_EQ(Import(board, {"--scan", Scanner() + " accept", "GAMES", incoming_.string()}, &host), kImportDone)
      << host->errors;
  const Bytes said = board::ReadBytes(tools_ / "path");
  const std::string path(said.begin(), said.end());
  EXPECT_TRUE(path.starts_with("/dev/fd/")) << path;
  EXPECT_EQ(board::ReadBytes(tools_ / "read"), game);
  // The copy had no name: nothing was left beside the placed file or the source.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(board.At("FILES\\GAMES\\")))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"GAME.ZIP"});
  unsetenv("SCAN_TEST_BOARD");
}

// Ctrl-C while the scanner runs stops it at once (it is in a process
// group of its own, which the terminal's does not reach), and the import
// ends as an interruption before the lock ends it: nothing is placed, the
// file stays.
TEST_F(ScanTest, AnInterruptionStopsTheScannerAndTheImport) {
  TestBoard board;
  board::WriteBytes(incoming_ / "GAME.ZIP", kGame);
  const Snapshot before = board.Files();
  const tools_test::ToolRun run =
      tools_test::RunTool(QUILLET_IMPORT_BINARY, {"--scan", Scanner() + " interrupt", "GAMES", incoming_.string()},
                          board.root(), {"SCAN_TEST_BOARD=" + board.root().string()});
  // Ended by the signal, or by its number between batches.
  EXPECT_TRUE(run.exitCode == -1 || run.exitCode == 128 + 2) << run.exitCode << run.out << run.err;
  EXPECT_NE(run.err.find(Line(": scanned: interrupt\n")), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(tools_ / "slept"));  // killed in its sleep
  EXPECT_EQ(board.Files(), before);
  EXPECT_EQ(board::ReadBytes(incoming_ / "GAME.ZIP"), kGame);
}

// A file whose bytes the file directory holds already is not scanned
// again: a second import of the same directory runs no scanner; nor does
// a dry run, nor a file still being written.
TEST_F(ScanTest, NoScannerRunsForAFileTheBoardHoldsOrThatIsNotTakenYet) {
  TestBoard board;
  setenv("SCAN_TEST_BOARD", board.root().c_str(), 1);
  board::WriteBytes(incoming_ / "GAME.ZIP", kGame);
  const std::vector<std::string> scan = {"--scan", Scanner() + " accept"};
  const struct {
    const char* name;
    std::vector<std::string> options;
    int code;
    std::size_t scans;
    std::string line;
  } runs[] = {
      {"a dry run", {"--dry-run"}, kImportDone, 0, "would add GAME.ZIP"},
      {"still being written", {"--settle", "600"}, kImportDone, 0, Line(": still being written\n")},
      {"the first", {}, kImportDone, 1, "added GAME.ZIP #1"},
      {"the second", {}, kImportDone, 0, Line(": already imported as GAME.ZIP\n")},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = scan;
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.insert(args.end(), {"GAMES", incoming_.string()});
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board, args, &host), r.code) << host->console << host->errors;
    EXPECT_EQ(host->locksHeldWhenRunOnFile.size(), r.scans);
    EXPECT_NE(host->console.find(r.line), std::string::npos) << host->console;
  }
  unsetenv("SCAN_TEST_BOARD");
}

// Any operation of a scanned import failing loses nothing: a file is
// catalogued whole, or not placed and still where it was; no copy is left
// open, and the file directory holds nothing else.
TEST_F(ScanTest, AScannedImportCutShortAtAnyOperationLosesNothing) {
  fs::remove(incoming_ / "FILES.BBS");
  const auto original = [](int i) { return Bytes(700 + i, static_cast<std::uint8_t>(i)); };
  for (const bool move : {false, true}) {
    const auto run = [&](int failAt, int& operations) {
      TestBoard board;
      for (int i = 1; i <= 2; ++i) board::WriteBytes(incoming_ / ("F" + std::to_string(i) + ".BIN"), original(i));
      std::vector<std::string> args = {"--scan", "true", "GAMES", incoming_.string()};
      if (move) args.insert(args.begin(), "--move");
      std::shared_ptr<TestHost> host;
      std::vector<char*> argv;
      args.insert(args.begin(), "quillet-import");
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      const HostMaker maker = [&](HostOptions options) {
        host = std::make_shared<TestHost>(board.root(), options);
        host->failAt = failAt;
        host->failWith = HostError{dos_error::kDeviceIoError};
        return std::shared_ptr<Host>(host);
      };
      RunImport(static_cast<int>(args.size()), argv.data(), {}, {}, maker);
      operations = host->operations;
      const std::string context = std::string(move ? "move" : "copy") + ", operation " +
                                  std::to_string(failAt) + " fails" +
                                  (failAt > 0 ? " (" + host->calls[static_cast<std::size_t>(failAt - 1)] + ")" : "");
      EXPECT_EQ(host->openFiles(), 0) << context;
      std::set<std::string> catalogued;
      const Snapshot files = board.Files();
      if (const auto dat = files.find("DB/GAMES.DAT"); dat != files.end())
        for (std::size_t e = 0; e < dat->second.size() / testing::kEntryLength; ++e)
          catalogued.insert(TrimText(testing::DecodeEntry(dat->second, e).fileName));
      // The look at what arrived: when it fails the run cannot tell the
      // copy for its own, and leaves it.
      const auto placing = [&](int i) {
        return i >= 1 && (host->calls[static_cast<std::size_t>(i - 1)].starts_with("RunCommand") ||
                          host->calls[static_cast<std::size_t>(i - 1)].starts_with("MoveByLink"));
      };
      const bool lookFailed = placing(failAt - 1) || placing(failAt - 2);
      for (const auto& [name, bytes] : files) {
        if (!name.starts_with("FILES/GAMES/") || lookFailed) continue;
        const std::string file = name.substr(12);
        EXPECT_TRUE(catalogued.contains(file)) << context << ": " << file << " placed, not catalogued";
      }
      for (int i = 1; i <= 2; ++i) {
        const std::string name = "F" + std::to_string(i) + ".BIN";
        const bool isCatalogued = catalogued.contains(name);
        if (isCatalogued) {
          EXPECT_EQ(board.Get("FILES\\GAMES\\" + name), original(i)) << context;
        }
        if (!isCatalogued || !move) {
          EXPECT_TRUE(fs::exists(incoming_ / name)) << context << ": " << name;
        }
      }
    };
    int operations = 0;
    run(0, operations);
    const int all = operations;
    // The scanner runs once a file: its operation fails as the others do.
    for (int k = 1; k <= all; ++k) run(k, operations);
  }
}

TEST_F(ScanTest, AWrongScanOptionIsRefusedBeforeAnythingIsWritten) {
  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
           {"--scan", ""}, {"--scan", "scan 'open"}, {"--scan-timeout", "0"}, {"--scan-timeout", "ten"},
           {"--scan", "x", "--adopt"}}) {
    SCOPED_TRACE(wrong.front() + " " + wrong[1]);
    TestBoard board;
    const Snapshot before = board.Files();
    std::vector<std::string> args = wrong;
    args.insert(args.end(), {"GAMES", incoming_.string()});
    EXPECT_EQ(Import(board, args), kImportUsage);
    EXPECT_EQ(board.Files(), before);
  }
}

// With clamscan and a signature made from the EICAR test string, offline:
// the test file is refused, a clean one goes in.
TEST_F(ScanTest, ClamscanRefusesTheEicarTestFileAndPassesACleanOne) {
  if (std::system("command -v clamscan >/dev/null 2>&1 && command -v sigtool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "clamscan and sigtool (Debian's clamav) are not installed";
  const std::string eicar =
      std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  board::WriteBytes(tools_ / "eicar.com", BytesOf(eicar));
  const std::string signatures = (tools_ / "eicar.hdb").string();
  ASSERT_EQ(std::system(("cd '" + tools_.string() + "' && sigtool --md5 eicar.com > eicar.hdb").c_str()), 0);
  board::WriteBytes(incoming_ / "EICAR.COM", BytesOf(eicar));
  board::WriteBytes(incoming_ / "CLEAN.TXT", BytesOf("nothing to see\r\n"));
  fs::remove(incoming_ / "FILES.BBS");
  TestBoard board;
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board, {"--move", "--scan", "clamscan --no-summary -d '" + signatures + "'", "GAMES",
                           incoming_.string()},
                   &host),
            kImportSkipped)
      << host->errors;
  EXPECT_NE(host->console.find((incoming_ / "EICAR.COM").string() + ": refused by the scanner\n"),
            std::string::npos)
      << host->console;
  EXPECT_NE(host->errors.find((incoming_ / "EICAR.COM").string() + ": /dev/fd/"), std::string::npos)
      << host->errors;
  EXPECT_NE(host->errors.find("FOUND"), std::string::npos) << host->errors;
  EXPECT_TRUE(board.Has("FILES\\GAMES\\CLEAN.TXT"));
  EXPECT_FALSE(board.Has("FILES\\GAMES\\EICAR.COM"));
  EXPECT_TRUE(fs::exists(incoming_ / "EICAR.COM"));
  EXPECT_FALSE(fs::exists(incoming_ / "CLEAN.TXT"));
}

}  // namespace
}  // namespace quillet
