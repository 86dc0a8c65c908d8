// The program as a sysop's script runs it: a process with its arguments,
// its environment and its exit code.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/program.h"
#include "testing/entry_layout.h"
#include "testing/expected_text.h"
#include "testing/test_board.h"
#include "support/text_field.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

using testing::Finished;
using testing::RunProgram;

// The reason goes to the error stream, apart from the banner and usage on the output, so a script
// can capture either alone. The output is compared whole, the error text by its beginning.
TEST(Program, WithoutArgumentsItPrintsTheUsageAndExitsWithTwo) {
  testing::TempDir dir;
  const Finished finished = RunProgram(dir.path(), {});
  EXPECT_EQ(finished.output, testing::Banner() + testing::UsageText());
  EXPECT_EQ(finished.exitCode, 2);
  EXPECT_TRUE(finished.errors.starts_with("quillet: give the file to upload")) << finished.errors;
}

// QUILLET_DRIVE_Q makes the board's root the top of drive Q:, so Q:\UP\GAME.ZIP is UP\GAME.ZIP on
// the board. The arguments after the area are joined with one space between neighbours, and the
// empty one still counts: "two" + " " + "" + " " + "words" is stored, in capitals, as "TWO  WORDS"
// with two spaces.
TEST(Program, UploadsThroughAMappedDriveAndJoinsItsArguments) {
  testing::TestBoard board;
  // canonical gives an absolute path with its links resolved, so the mapping does not depend on
  // the directory the program runs in.
  const std::string root = fs::canonical(board.root()).string();
  const Finished finished =
      RunProgram(board.root(), {"/m", "Q:\\UP\\GAME.ZIP", "games", "two", "", "words"},
                 {"QUILLET_DRIVE_Q=" + root});
  EXPECT_TRUE(finished.output.ends_with("-----------------------\r\n\r\nDone!\r\n")) << finished.output;
  EXPECT_EQ(finished.exitCode, 0);
  // An upload moves the file: the source is gone and the same bytes stand in the area's directory.
  EXPECT_FALSE(board.Has("UP\\GAME.ZIP"));
  EXPECT_EQ(board.Get("FILES\\GAMES\\GAME.ZIP"), testing::TestBoard::GameZip());
  EXPECT_EQ(TrimText(testing::DecodeEntry(board.Get("DB\\GAMES.DAT"), 0).shortDescription),
            "TWO  WORDS");
}

TEST(Program, AFailureExitsWithItsNumber) {
  testing::TestBoard board;
  // The board's own record names a directory that is not there, which is how the test brings about
  // error 76 without touching the arguments.
  board.Put("SYSPATHS.CFG", board::SystemPathsRecord("NOWHERE", "DB"));
  const Finished finished = RunProgram(board.root(), {"UP\\GAME.ZIP", "GAMES"});
  EXPECT_NE(finished.output.find("\r\n\r\nPath not found in module QUILLET  at address "),
            std::string::npos);
  EXPECT_EQ(finished.exitCode, 76);
}

// Reads from the terminal until `wanted` has been shown, or 10 seconds.
bool ReadUntil(int terminal, std::string& shown, std::string_view wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The whole of `shown` is searched on each pass, so a text split between two reads is found, and
  // one read earlier returns at once.
  while (shown.find(wanted) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd ready{terminal, POLLIN, 0};
    // The short wait brings the loop back to the deadline at least every 100 ms of silence. A poll
    // that is interrupted is simply tried again.
    if (poll(&ready, 1, 100) <= 0) continue;
    char bytes[256];
    const ssize_t got = read(terminal, bytes, sizeof bytes);
    // Once the child has closed its side, read fails or gives nothing, and waiting for the
    // deadline would be pointless.
    if (got <= 0) return false;
    shown.append(bytes, static_cast<std::size_t>(got));
  }
  return true;
}

TEST(Program, AtATerminalTheReportWaitsForAFreshKey) {
  testing::TestBoard board;
  board.Put("SYSPATHS.CFG", board::SystemPathsRecord("NOWHERE", "DB"));
  int terminal = -1;
  // The child gets a new terminal as its input, output and error stream; the parent keeps the
  // other end in `terminal`.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit leaves without running the test process's exit handlers in the forked copy. 126 tells
    // a failed chdir from a failed exec, 127.
    if (chdir(board.root().c_str()) != 0) _exit(126);
    execl(testing::ProgramPath(), testing::ProgramPath(), "UP\\GAME.ZIP", "GAMES", nullptr);
    _exit(127);
  }
  // A key typed before the prompt is shown must not answer it.
  ASSERT_EQ(write(terminal, "x", 1), 1);
  std::string shown;
  ASSERT_TRUE(ReadUntil(terminal, shown, "Hit any key to return to system")) << shown;
  EXPECT_NE(shown.find("\x1b[H\x1b[2J"), std::string::npos);  // the screen was cleared
  EXPECT_NE(shown.find("Path not found in module QUILLET  at address "), std::string::npos);
  // Had the early "x" been taken as the answer, the program would have time to end here. WNOHANG
  // then returns 0 for a child that still runs, rather than blocking.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "ended without a key";

  ASSERT_EQ(write(terminal, "y", 1), 1);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 76);
  // The terminal is left as it was: echo and line editing on.
  termios mode{};
  // The mode is read after the program has ended but before the close, while this end still
  // reaches the terminal's settings.
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  EXPECT_TRUE(mode.c_lflag & ECHO);
  EXPECT_TRUE(mode.c_lflag & ICANON);
  close(terminal);
}

}  // namespace
}  // namespace quillet
