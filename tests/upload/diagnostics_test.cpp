// What a run tells a person on standard error, beside the board's own
// output, which stays as it was: one line for every run that ends without
// "Done!", the progress of long copies and waits at a terminal, the help,
// and descriptions typed in UTF-8.
#include <fcntl.h>
#include <pty.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "platform/dos_error.h"
#include "testing/entry_layout.h"
#include "testing/program.h"
#include "testing/test_board.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::BytesOf;
using testing::RunIn;
using testing::Snapshot;
using testing::TestBoard;
using testing::TestHost;

// A failure report of each kind of host failure: the report on standard
// output as the board knows it, and one line on standard error that names
// what to look at.
TEST(Diagnostics, EachKindOfFailureNamesWhatToLookAt) {
  // One row per failure. A row's arrange step runs before the host is built, so it can change both
  // the board's files and the host's options.
  struct Case {
    const char* name;
    std::function<void(TestBoard&, posix::PosixHostOptions&)> arrange;
    std::string tail;
    // Checked twice: as the exit code of the run, and as the error whose message opens the report
    // on standard output.
    int number;
    // The parts are looked for one by one, so a row can leave out text that differs between runs.
    // The NOWHERE row splits its sentence around the host path of the board, keeping only
    // "/NOWHERE" of it.
    std::vector<std::string> says;  // what the line must hold
  };
  const Case cases[] = {
      {"a drive that is not mapped", [](TestBoard&, posix::PosixHostOptions&) {},
       "C:\\UP\\GAME.ZIP GAMES", dos_error::kPathNotFound,
       {"C:\\UP\\GAME.ZIP: drive C: is not mapped; set QUILLET_DRIVE_C to its host directory",
        "(error 76)"}},
      {"a data directory that does not exist",
       [](TestBoard& b, posix::PosixHostOptions&) {
         // Points the board at a data directory that nobody creates, so the run fails on a file
         // inside it.
         b.Put("SYSPATHS.CFG", board::SystemPathsRecord("NOWHERE", "DB"));
       },
       "UP\\GAME.ZIP GAMES", dos_error::kPathNotFound,
       {"NOWHERE\\USERFILE.DAT: directory NOWHERE (", "/NOWHERE) does not exist (error 76)"}},
      {"a name that is no DOS name", [](TestBoard& b, posix::PosixHostOptions&) {
         // 16 characters stand before the dot, twice what a DOS name allows. The file does exist,
         // so the failure comes from its name and not from a missing file.
         b.Put("UP\\MY-GREAT-GAME-V2.ZIP", {1});
       },
       "UP\\MY-GREAT-GAME-V2.ZIP GAMES", dos_error::kBadFileName,
       {"MY-GREAT-GAME-V2.ZIP is not a DOS 8.3 name: 1 to 8 characters", "(error 64)"}},
      {"a board another upload holds",
       [](TestBoard&, posix::PosixHostOptions& o) { o.lockTimeout = std::chrono::milliseconds(30); },
       "UP\\GAME.ZIP GAMES", dos_error::kPermissionDenied,
       {"another upload holds the board (", "DBSEQ.DAT); gave up after 30 ms (error 70)"}},
  };
  for (const Case& c : cases) {
    TestBoard board;
    posix::PosixHostOptions options;
    c.arrange(board, options);
    std::optional<testing::BoardLockHolder> held;
    // The lock has to last through the run, longer than an arrange step, so it is taken here by
    // the row's name: renaming the row means changing this string too. Declared after the board,
    // it is released before the board goes away.
    if (std::string_view(c.name) == "a board another upload holds") held.emplace(board.At("DATA"));
    TestHost host(board.root(), options);
    const auto result = RunIn(host, c.tail);
    EXPECT_EQ(result.outcome.exitCode, c.number) << c.name;
    // The comparison stops before the address, whose value is left unchecked.
    EXPECT_TRUE(result.output.starts_with("\r\n" + std::string(dos_error::Message(c.number)) +
                                          " in module QUILLET  at address "))
        << c.name << ": " << result.output;
    EXPECT_TRUE(host.errors.starts_with("quillet: ")) << c.name;
    EXPECT_TRUE(host.errors.ends_with("\n")) << c.name;
    // Together with the checks on the prefix and the last character, one newline in all proves
    // that there is exactly one line.
    EXPECT_EQ(std::count(host.errors.begin(), host.errors.end(), '\n'), 1) << c.name;
    for (const std::string& part : c.says)
      EXPECT_NE(host.errors.find(part), std::string::npos) << c.name << ": " << host.errors;
  }
}

TEST(Diagnostics, AFailureAfterTheEntrySaysTheUploadIsCatalogued) {
  TestBoard board;
  TestHost host(board.root());
  // Only this one call is made to fail. The advice expected below holds because the entry has been
  // written by the time this file is opened.
  host.failCall = "Open DATA\\STATHIVE.DAT";
  host.failCallWith = HostError{dos_error::kPermissionDenied};
  const auto result = RunIn(host, "UP\\GAME.ZIP GAMES");
  EXPECT_EQ(result.outcome.exitCode, dos_error::kPermissionDenied);
  EXPECT_NE(host.errors.find("the upload itself is complete and catalogued: do not upload it "
                             "again"),
            std::string::npos)
      << host.errors;
}

// A moved source that another file was renamed over once it was placed is
// left as it is: only the file the upload found there is deleted.
TEST(Diagnostics, AMovedSourceReplacedSinceItWasFoundIsNotDeleted) {
  TestBoard board;
  const Bytes game = board.Get("UP\\GAME.ZIP");
  board.Put("UP\\OTHER.ZIP", testing::BytesOf("another file"));
  TestHost host(board.root());
  // The host records a call before it runs this hook, so the last recorded call is the one about
  // to happen. The swap thus lands at the latest moment, just ahead of the delete. A second
  // attempt at the same delete would make the rename throw, as OTHER.ZIP is gone by then.
  host.beforeOperation = [&](int) {
    if (host.calls.back() == "Delete UP\\GAME.ZIP")
      fs::rename(board.At("UP\\OTHER.ZIP"), board.At("UP\\GAME.ZIP"));
  };
  const auto result = RunIn(host, "/M UP\\GAME.ZIP GAMES");
  EXPECT_EQ(result.outcome.exitCode, dos_error::kFileNotFound) << result.output;
  EXPECT_EQ(board.Get("UP\\GAME.ZIP"), testing::BytesOf("another file"));
  EXPECT_EQ(board.Get("FILES\\GAMES\\GAME.ZIP"), game);
  // The entry was written although the run ended in an error: 582 bytes is the size these tests
  // expect of the database after one upload.
  EXPECT_EQ(board.Get("DB\\GAMES.DAT").size(), 582u);
  EXPECT_NE(host.errors.find("holds another file than the one found there, which is left as it is"),
            std::string::npos)
      << host.errors;
  EXPECT_NE(host.errors.find("the upload itself is complete and catalogued"), std::string::npos)
      << host.errors;
}

// A retry of a move that was stopped once it had linked the file into
// place says what is there: the upload itself, catalogued or not yet,
// where any other file of that name is "already in the database".
TEST(Diagnostics, ARetryOfAStoppedMoveSaysWhatItLeft) {
  for (const bool catalogued : {false, true}) {
    SCOPED_TRACE(catalogued ? "stopped before deleting its source" : "stopped before its entry");
    TestBoard board;
    if (catalogued) {
      TestHost first(board.root());
      // Failing the delete leaves the state of a move stopped at its last step: file placed, entry
      // written, source still there.
      first.failCall = "Delete UP\\GAME.ZIP";
      first.failCallWith = HostError{dos_error::kPermissionDenied};
      RunIn(first, "/M UP\\GAME.ZIP GAMES");
      ASSERT_EQ(board.Get("DB\\GAMES.DAT").size(), 582u);
    } else {
      // Makes by hand the state between placing the file and writing its entry: two names for one
      // file, and no entry.
      fs::create_hard_link(board.At("UP\\GAME.ZIP"), board.At("FILES\\GAMES\\GAME.ZIP"));
    }
    // Both ways must end with the two names on one file, since that is what sets a stopped move
    // apart from a different file of the same name.
    ASSERT_TRUE(fs::equivalent(board.At("UP\\GAME.ZIP"), board.At("FILES\\GAMES\\GAME.ZIP")));
    // Taken after the setup, so that only changes made by the retry count. There must be none.
    const Snapshot before = board.Files();
    TestHost host(board.root());
    const auto result = RunIn(host, "/M UP\\GAME.ZIP GAMES");
    EXPECT_EQ(result.output, "Error - Specified filename already exists.\r\n");
    EXPECT_NE(host.errors.find(catalogued ? "once it was catalogued in GAMES: only the source "
                                            "UP\\GAME.ZIP is left to delete"
                                          : "before it was catalogued: no entry of GAMES names it"),
              std::string::npos)
        << host.errors;
    EXPECT_EQ(host.errors.find("is already in the database"), std::string::npos) << host.errors;
    EXPECT_EQ(testing::ChangesBetween(before, board.Files()), std::vector<std::string>{});
  }
}

TEST(Diagnostics, AFullDiskNamesTheFileThatDidNotFit) {
  testing::TempDir mountPoint;
  // A file system of 256 KiB can be filled quickly and without touching the real disk. Mounting
  // takes privileges, so the test is skipped where it is refused.
  if (mount("quillet-test", mountPoint.path().c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  // The board and the upload are written before the filler, while there is still room for them.
  board::WriteBoard(mountPoint.path(), TestBoard::DefaultSpec());
  board::WriteBytes(mountPoint.path() / "GAME.ZIP", Bytes(100, 'g'));
  // Fill what room is left; a move by link needs none, the store does.
  {
    std::ofstream filler(mountPoint.path() / "FILLER", std::ios::binary);
    const std::string block(4096, 'f');
    // The condition does the writing: the loop ends when a block no longer fits. Leaving the scope
    // closes the filler before the run starts.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  TestHost host(mountPoint.path());
  const auto result = RunIn(host, "/M GAME.ZIP GAMES");
  // The host is still alive and may hold files open here, which would make a plain unmount fail as
  // busy. Detaching works regardless, and comes before the temporary directory is removed.
  umount2(mountPoint.path().c_str(), MNT_DETACH);
  EXPECT_EQ(result.outcome.exitCode, dos_error::kDiskFull) << result.output;
  EXPECT_NE(host.errors.find("No space left on device (error 61)"), std::string::npos)
      << host.errors;
}

TEST(Program, AnswersHelpAndVersionAloneAndReadsAnythingElseAsBefore) {
  testing::TempDir dir;
  // No board is written to this directory, so both options have to answer without one.
  const testing::Finished version = testing::RunProgram(dir.path(), {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, testing::Banner() + "quillet " + std::string(testing::kVersionText) +
                                "\r\n");
  EXPECT_EQ(version.errors, "");
  const testing::Finished help = testing::RunProgram(dir.path(), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.output.starts_with(testing::Banner())) << help.output;
  for (const char* part : {"Usage: quillet [/C|/M] FILENAME.EXT DATABASE", "QUILLET_DRIVE_",
                           "COMSPEC", "Exit status", "See quillet(1)."})
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  // With more words it is a file name, as it always was.
  testing::TestBoard board;
  const testing::Finished asFile = testing::RunProgram(board.root(), {"--help", "GAMES"});
  EXPECT_EQ(asFile.output, testing::Banner() + "Error - File: --HELP, not found.\r\n");
  EXPECT_EQ(asFile.exitCode, 1);
}

// Standard error as a pseudo-terminal for the length of a run.
class ErrorsAtATerminal {
 public:
  ErrorsAtATerminal() {
    // On failure saved_ stays -1, which ok() reports and which makes Restore() do nothing.
    if (openpty(&terminal_, &side_, nullptr, nullptr, nullptr) != 0) return;
    saved_ = dup(STDERR_FILENO);
    dup2(side_, STDERR_FILENO);
  }
  // Covers a test that returns early from a failed assertion, which would otherwise leave standard
  // error on the pseudo-terminal.
  ~ErrorsAtATerminal() { Restore(); }
  bool ok() const { return saved_ >= 0; }
  // Gives standard error back and returns what the terminal showed.
  std::string Restore() {
    // A second call, such as the destructor's after an explicit one, returns the text already
    // gathered and touches no descriptor.
    if (saved_ < 0) return shown_;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(side_);
    saved_ = -1;
    // Keeps the read below from waiting for more output once everything shown has been taken.
    fcntl(terminal_, F_SETFL, O_NONBLOCK);
    char bytes[4096];
    // Ends on end of file and on any error, which is how a drained terminal reports itself.
    // Nothing is read before this point, so what a run shows has to fit in the terminal's own
    // buffer.
    for (ssize_t got; (got = read(terminal_, bytes, sizeof bytes)) > 0;)
      shown_.append(bytes, static_cast<std::size_t>(got));
    close(terminal_);
    return shown_;
  }

 private:
  // terminal_ is the end the test reads, side_ the end that stands in for standard error, and
  // saved_ the real standard error, at -1 whenever it is not replaced.
  int terminal_ = -1, side_ = -1, saved_ = -1;
  std::string shown_;
};

TEST(Progress, ACopyAndAWaitShowAndClearOneLineAtATerminal) {
  {
    TestBoard board;
    // 3 << 20 is 3,145,728 bytes, shown as "3.0 MiB" in the line expected below.
    board.Put("UP\\BIG.ZIP", Bytes(3 << 20, 'b'));
    posix::PosixHostOptions options;
    // With no delay even a fast copy shows its progress.
    options.progressAfter = std::chrono::milliseconds(0);
    options.lockTimeout = std::chrono::milliseconds(300);
    std::string shown;
    {
      ErrorsAtATerminal terminal;
      ASSERT_TRUE(terminal.ok());
      // Built once the terminal is in place, so whenever the host looks at standard error it finds
      // a terminal.
      TestHost host(board.root(), options);
      EXPECT_EQ(RunIn(host, "UP\\BIG.ZIP GAMES").output, "Done!\r\n");
      {
        // Taken only after the first upload is done, which would otherwise wait as well. The
        // second one waits 300 ms, shows its line and gives up.
        const testing::BoardLockHolder held(board.At("DATA"));
        board.Put("UP\\NEXT.ZIP", {1});
        TestHost waiting(board.root(), options);
        EXPECT_EQ(RunIn(waiting, "UP\\NEXT.ZIP GAMES").outcome.exitCode,
                  dos_error::kPermissionDenied);
      }
      shown = terminal.Restore();
    }
    EXPECT_NE(shown.find("\rcopying 3.0 MiB of 3.0 MiB (100%), "), std::string::npos) << shown;
    EXPECT_NE(shown.find("\rwaiting for another upload to finish..."), std::string::npos) << shown;
    // Carriage return, then the terminal sequence that erases to the end of the line.
    EXPECT_NE(shown.find("\r\x1b[K"), std::string::npos) << "the line is cleared: " << shown;
  }
}

TEST(Progress, NothingIsShownWhereStandardErrorIsNoTerminal) {
  TestBoard board;
  board.Put("UP\\BIG.ZIP", Bytes(3 << 20, 'b'));
  // Run as a program of its own, with the same size of file as the test above, so that its real
  // standard error is captured. It stays empty on success.
  const testing::Finished finished = testing::RunProgram(board.root(), {"UP\\BIG.ZIP", "GAMES"});
  EXPECT_EQ(finished.exitCode, 0);
  EXPECT_EQ(finished.errors, "");
}

TEST(Descriptions, TypedInUtf8TheyAreStoredInCodePage437) {
  struct Case {
    std::string typed;
    bool utf8Locale;
    std::string stored;
  };
  const std::string u = "\xC3\xBC";  // ü in UTF-8; 0x81 in code page 437
  // The last row shows that conversion comes before cutting to 64 characters. Its 70 bytes become
  // 69 characters, cut to one 0x81 and 63 X; cutting the bytes first would leave only 62 X. In the
  // row before it, a lone 0x82 is not valid UTF-8, so the text is kept as it came.
  const Case cases[] = {
      {"F" + u + "nf Spiele", true, "F\x81NF SPIELE"},
      {"F" + u + "nf Spiele", false, "F" + u + "NF SPIELE"},
      {"price 5 \xE2\x82\xAC", true, "PRICE 5 ?"},      // no euro sign in code page 437
      {"caf\x82 ready", true, "CAF\x82 READY"},          // code page 437 already: as it is
      {std::string(70, 'x').replace(0, 2, u), true, std::string(1, '\x81') + std::string(63, 'X')},
  };
  for (const Case& c : cases) {
    TestBoard board;
    posix::PosixHostOptions options;
    options.utf8Locale = c.utf8Locale;
    TestHost host(board.root(), options);
    ASSERT_EQ(RunIn(host, "UP\\GAME.ZIP GAMES " + c.typed).output, "Done!\r\n") << c.typed;
    const std::string field = testing::DecodeEntry(board.Get("DB\\GAMES.DAT"), 0).shortDescription;
    EXPECT_EQ(field.substr(0, c.stored.size()), c.stored) << c.typed;
    // Whatever follows the text in the entry must be blanks. A text that fills the whole field
    // leaves nothing to search and passes too.
    EXPECT_EQ(field.find_first_not_of(' ', c.stored.size()), std::string::npos) << c.typed;
    // Here the text is followed directly by a line end, with no padding.
    EXPECT_TRUE(testing::TextOf(board.Get("DB\\GAMES.BIN")).starts_with(c.stored + "\r\n"))
        << c.typed;
  }
}

}  // namespace
}  // namespace quillet
