// The POSIX host's copy without a name and its run of a program on an
// open file: what the program reads, its status, its output, its time.
#include "platform/posix/posix_host.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "testing/board_files.h"
#include "testing/test_host.h"

namespace quillet::posix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each test gets its own directory as the host's working directory, so the bare names below
// resolve inside it. The directory is created as "files" but asked for as "FILES", so the tests
// also rely on the host matching names without regard to case.
class ProgramOnFileTest : public ::testing::Test {
 protected:
  ProgramOnFileTest() {
    PosixHostOptions options;
    options.workingDirectory = dir_.path().string();
    host_ = std::make_unique<PosixHost>(options);
    fs::create_directory(dir_.path() / "files");
    board::WriteBytes(dir_.path() / "SOURCE.ZIP", testing::Bytes(100'000, 's'));
  }
  // The copy of SOURCE.ZIP, made in FILES.
  FileId Copy() {
    auto copy = host_->CopyUnnamed("SOURCE.ZIP", "FILES");
    EXPECT_TRUE(copy) << (copy ? "" : copy.error().detail);
    // A failed copy has already been recorded as a test failure, and -1 lets the caller carry on.
    // ASSERT_TRUE would not compile here, since it returns no value.
    return copy ? copy->id : -1;
  }
  // With sh -c, the word after the script becomes $0, so "scanner" fills that place and the path
  // the host appends arrives as $1.
  ProgramRun Run(const std::string& script, int seconds = 30) {
    const FileId file = Copy();
    auto run = host_->RunProgramOnFile({"sh", "-c", script, "scanner"}, file, seconds);
    EXPECT_TRUE(host_->Close(file));
    EXPECT_TRUE(run);
    return run ? *run : ProgramRun{};
  }
  // Declared before host_, so the host is destroyed first, while its directory object still
  // exists.
  TempDir dir_;
  std::unique_ptr<PosixHost> host_;
};

TEST_F(ProgramOnFileTest, TheCopyHasTheSourcesBytesAndNoName) {
  const FileId file = Copy();
  // Twice the source's size, so a copy that ran too long would show in the count.
  std::vector<std::uint8_t> bytes(200'000);
  auto got = host_->ReadAt(file, 0, bytes);
  ASSERT_TRUE(got);
  bytes.resize(*got);
  EXPECT_EQ(bytes, testing::Bytes(100'000, 's'));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "files"));
  // Changed after the copy, the source leaves the copy as it was.
  board::WriteBytes(dir_.path() / "SOURCE.ZIP", testing::Bytes(10, 'x'));
  // The last ten of 100,000 bytes. The source now ends at byte 10, so a copy that shared its
  // contents could not supply them.
  got = host_->ReadAt(file, 99'990, std::span(bytes).first(10));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 10u);
  EXPECT_EQ(bytes[0], 's');
  EXPECT_TRUE(host_->Close(file));

  EXPECT_EQ(host_->CopyUnnamed("NONE.ZIP", "FILES").error().number, 53);
  EXPECT_FALSE(host_->CopyUnnamed("SOURCE.ZIP", "NOWHERE"));
}

TEST_F(ProgramOnFileTest, TheProgramReadsTheCopyThroughItsLastArgument) {
  // The loop leaves the last argument in $last. At end of input, read leaves line empty and the
  // script still goes on to print the brackets.
  const ProgramRun run = Run("for last; do :; done; echo \"$last\"; wc -c < \"$last\"; "
                             "read line; echo \"input: [$line]\"");
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0);
  std::istringstream lines(run.output);
  std::string path, count, input;
  std::getline(lines, path);
  std::getline(lines, count);
  std::getline(lines, input);
  EXPECT_TRUE(path.starts_with("/dev/fd/")) << run.output;
  EXPECT_EQ(count, "100000");
  EXPECT_EQ(input, "input: []");  // its standard input is empty
}

TEST_F(ProgramOnFileTest, ReturnsTheStatusAndTheOutputBothStreamsInOne) {
  // Death by a signal is expected as 128 plus its number: SIGTERM is 15, so 143.
  const struct {
    const char* script;
    int status;
    std::string output;
  } cases[] = {
      {"exit 0", 0, ""},
      {"echo clean; exit 0", 0, "clean\n"},
      {"echo FOUND >&2; exit 1", 1, "FOUND\n"},
      {"echo one; echo two >&2; exit 7", 7, "one\ntwo\n"},
      {"kill -TERM $$", 128 + SIGTERM, ""},
      // Done, though what it started still holds its output.
      {"sleep 60 & echo left", 0, "left\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ProgramRun run = Run(c.script);
    // The background sleep outlasts Run's 30 seconds, so a host waiting for the output to close
    // would fail here.
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, c.output);
  }
}

TEST_F(ProgramOnFileTest, KeepsTheFirstPartOfALongOutput) {
  // This needs kLongestProgramOutput to be at most 200,000. The surplus must still be drained or
  // discarded, or tr would block on a full pipe and exit 1 would not be reached.
  const ProgramRun run = Run("head -c 200000 /dev/zero | tr '\\0' x; exit 1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, std::string(kLongestProgramOutput, 'x'));
}

// Past its time the program is killed with what it started.
TEST_F(ProgramOnFileTest, AProgramPastItsTimeIsKilledWithWhatItStarted) {
  const fs::path pid = dir_.path() / "pid";
  // The pid is written before the long foreground sleep, so it is on disk well before the 3
  // seconds run out.
  const ProgramRun run = Run("sleep 60 & echo $! > '" + pid.string() + "'; echo waiting; sleep 60", 3);
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.output, "waiting\n");
  std::ifstream in(pid);
  int background = 0;
  in >> background;
  // A missing pid file leaves 0, which has no /proc entry and would pass below as "gone".
  ASSERT_GT(background, 0);
  // Soon gone, or a zombie its new parent has not reaped yet.
  std::string state;
  // About 5 seconds of polling, too short for the 60-second sleep to end by itself.
  for (int tries = 0; tries < 500; ++tries) {
    std::ifstream stat("/proc/" + std::to_string(background) + "/stat");
    std::string field, name;
    // The fields are pid, name in parentheses, then state. A failed read means the process no
    // longer exists.
    if (!(stat >> field >> name >> state) || state == "Z") {
      state = "gone";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state, "gone");
}

// What the program starts in a session of its own (setsid), out of reach
// of its group's kill, holding the file it was given, is ended and reaped
// before the run returns: whether the program ended by itself or was
// killed for its time.
TEST_F(ProgramOnFileTest, NothingTheProgramStartedOutlivesItEvenInASessionOfItsOwn) {
  for (const bool overTime : {false, true}) {
    SCOPED_TRACE(overTime ? "killed for its time" : "ended by itself");
    const fs::path pid = dir_.path() / "pid";
    fs::remove(pid);
    const ProgramRun run = Run("setsid sh -c 'echo $$ > \"$1\"; exec sleep 60' escaped '" +
                                   pid.string() + "' 3<\"$1\" & while [ ! -s '" + pid.string() +
                                   "' ]; do sleep 0.01; done" + (overTime ? "; sleep 60" : ""),
                               overTime ? 2 : 30);
    EXPECT_EQ(run.timedOut, overTime);
    std::ifstream in(pid);
    int escaped = 0;
    in >> escaped;
    ASSERT_GT(escaped, 0);
    // Gone, zombie and all, at once.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(escaped)));
  }
}

// A process started with SIGCHLD ignored has its children reaped for it:
// the run must still see the program's end and its status.
TEST_F(ProgramOnFileTest, SeesTheStatusWhenStartedWithChildSignalsIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction former {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &former), 0);
  const ProgramRun accepted = Run("exit 0", 10);
  const ProgramRun refused = Run("exit 1", 10);
  struct sigaction after {};
  sigaction(SIGCHLD, &former, &after);
  EXPECT_FALSE(accepted.timedOut);
  EXPECT_EQ(accepted.status, 0);
  EXPECT_FALSE(refused.timedOut);
  EXPECT_EQ(refused.status, 1);
  // The process's own disposition is left as it was.
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

// The plain run too: a command that failed is never taken for one that
// succeeded because the kernel reaped it first.
TEST_F(ProgramOnFileTest, APlainRunSeesTheStatusWithChildSignalsIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction former {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &former), 0);
  const auto failed = host_->RunProgram({"sh", "-c", "exit 3"});
  const auto killed = host_->RunProgram({"sh", "-c", "kill -TERM $$"});
  sigaction(SIGCHLD, &former, nullptr);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, 3);
  ASSERT_TRUE(killed);
  EXPECT_EQ(*killed, 128 + SIGTERM);
}

TEST_F(ProgramOnFileTest, AProgramThatCannotStartIsAnError) {
  const FileId file = Copy();
  const auto run = host_->RunProgramOnFile({(dir_.path() / "no-such-program").string()}, file, 5);
  EXPECT_FALSE(run);
  EXPECT_TRUE(host_->Close(file));
  // Here the program itself could start, so the error has to come from the file id, which this
  // test never opened.
  EXPECT_FALSE(host_->RunProgramOnFile({"true"}, 99, 5));
}

}  // namespace
}  // namespace quillet::posix
