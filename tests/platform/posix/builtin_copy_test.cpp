/*
 * Tests the built-in COPY from the file work up to the command line. The fixture's tests run
 * CopyFileAtomically on real files in a temporary directory, through a NameResolver rooted there,
 * and look at the bytes, date, permissions and directory entries left behind. The next test gives
 * CopyFailure plain errno values and checks whose fault it names, with no file touched. The last
 * one gives RunBuiltinCommand a recording copier and output sink, so that parsing and redirection
 * are checked apart from the copying.
 */
#include "platform/posix/builtin_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fstream>

#include "testing/board_files.h"
#include "platform/command_interpreter.h"
#include "testing/test_host.h"

namespace quillet::posix {
namespace {

namespace fs = std::filesystem;

class BuiltinCopyTest : public ::testing::Test {
 protected:
  BuiltinCopyTest() : names_(dir_.path().string(), {}) {}
  void Write(const fs::path& relative, std::string_view content) {
    fs::create_directories((dir_.path() / relative).parent_path());
    std::ofstream(dir_.path() / relative, std::ios::binary) << content;
  }
  std::string Read(const fs::path& relative) {
    const board::Bytes bytes = board::ReadBytes(dir_.path() / relative);
    return std::string(bytes.begin(), bytes.end());
  }
  std::vector<std::string> Entries(const fs::path& relative) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path() / relative))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before a test compares them
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::TempDir dir_;
  // Must stay declared after dir_: members are built in order of declaration, and the constructor
  // reads dir_.path() to root this resolver.
  NameResolver names_;
};

TEST_F(BuiltinCopyTest, CopiesOntoThePlaceholderInAnyCaseKeepingTheDate) {
  Write("up/game.zip", "zip bytes");
  Write("files/games/GAME.ZIP", "");  // the placeholder the upload left
  // Two days back, so that a kept date cannot be mistaken for the time at which the copy was made.
  const fs::file_time_type stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(dir_.path() / "up/game.zip", stamp);

  EXPECT_EQ(CopyFileAtomically(names_, "UP\\GAME.ZIP", "FILES\\GAMES").message, "1 file(s) copied");
  EXPECT_EQ(Read("files/games/GAME.ZIP"), "zip bytes");
  // A single entry shows that the copy took over the placeholder's name, with no second spelling
  // and no temporary file beside it.
  EXPECT_EQ(Entries("files/games"), std::vector<std::string>{"GAME.ZIP"});
  EXPECT_EQ(fs::last_write_time(dir_.path() / "files/games/GAME.ZIP"), stamp);
  EXPECT_EQ(Read("up/game.zip"), "zip bytes");

  // The umask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the copy should have mode 0644.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat((dir_.path() / "files/games/GAME.ZIP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(BuiltinCopyTest, CopiesLargeFilesWhole) {
  // The 17 bytes past 3 MiB leave an uneven tail, which a copy working in round blocks must not
  // drop.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats after 251 bytes, a prime, so a block put down at a wrong power-of-two
  // offset would not match.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  Write("BIG.BIN", large);
  fs::create_directories(dir_.path() / "OUT");
  EXPECT_EQ(CopyFileAtomically(names_, "BIG.BIN", "OUT").message, "1 file(s) copied");
  EXPECT_EQ(Read("OUT/BIG.BIN"), large);
}

TEST_F(BuiltinCopyTest, AFailedCopyLeavesTheTargetAsItWasAndNoTemporaryFile) {
  Write("files/GAME.ZIP", "");
  const CopyOutcome missing = CopyFileAtomically(names_, "UP\\GAME.ZIP", "FILES");
  EXPECT_EQ(missing.message, "File not found - UP\\GAME.ZIP");
  EXPECT_TRUE(missing.sourceAtFault);
  EXPECT_EQ(Entries("files"), std::vector<std::string>{"GAME.ZIP"});
  Write("GAME.ZIP", "bytes");
  // The source exists by now, so the missing destination is the one thing at fault, and
  // sourceAtFault must turn false.
  const CopyOutcome nowhere = CopyFileAtomically(names_, "GAME.ZIP", "NOWHERE\\");
  EXPECT_EQ(nowhere.message, "Invalid directory");
  EXPECT_FALSE(nowhere.sourceAtFault);
  EXPECT_FALSE(nowhere.reason.empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "NOWHERE"));
}

// A server that failed is the network's fault, on whichever side; the
// same errors on local disks, and other errors anywhere, keep their blame.
TEST(BuiltinCopyFailure, ANetworkThatFailsIsNotTheSourcesFault) {
  // The source is blamed in two rows: EIO while reading with both sides local, and EACCES, which
  // stays the source's even on a network.
  const struct {
    int error;
    bool reading, sourceOnNetwork, targetOnNetwork;
    const char* message;
    const char* reasonStart;
    bool sourceAtFault;
  } cases[] = {
      {EIO, true, true, false, "Read failure", "the network file system holding the source failed: ", false},
      {ETIMEDOUT, true, true, true, "Read failure", "the network file system holding the source failed: ", false},
      {ESTALE, false, false, true, "Write failure", "the network file system holding the copy failed: ", false},
      // The in-kernel copy calls every EIO a read's: the side on the network is named.
      {EIO, true, false, true, "Write failure", "the network file system holding the copy failed: ", false},
      {EIO, false, true, false, "Read failure", "the network file system holding the source failed: ", false},
      {EIO, true, false, false, "Read failure", "reading the source: ", true},
      {EACCES, true, true, false, "Read failure", "reading the source: ", true},
      {ENOSPC, false, false, true, "Insufficient disk space", "", false},
      {EIO, false, false, false, "Write failure", "", false},
  };
  for (const auto& c : cases) {
    const CopyOutcome outcome = CopyFailure(c.error, c.reading, c.sourceOnNetwork, c.targetOnNetwork);
    const std::string context = std::string(std::strerror(c.error)) + (c.reading ? " reading" : " writing") +
                                (c.sourceOnNetwork ? ", source remote" : "") +
                                (c.targetOnNetwork ? ", target remote" : "");
    EXPECT_EQ(outcome.message, c.message) << context;
    EXPECT_TRUE(outcome.reason.starts_with(c.reasonStart)) << context << ": " << outcome.reason;
    // The expected ending is taken from strerror, since the system's wording differs between
    // platforms.
    EXPECT_TRUE(outcome.reason.ends_with(std::strerror(c.error))) << context << ": " << outcome.reason;
    EXPECT_EQ(outcome.sourceAtFault, c.sourceAtFault) << context;
  }
}

TEST(BuiltinInterpreter, RunsCopyAndSendsItsMessagesWhereTheCommandSays) {
  struct Case {
    std::string_view command;
    std::string copied;  // "source|destination", empty when COPY must not run
    std::string output;
  };
  // The null device is accepted in mixed case, with a trailing dot and without a blank after the
  // sign, and it swallows error messages as well as the copier's. In the last row the shell syntax
  // is not run and does not reach the copier.
  const Case cases[] = {
      {"COPY A.ZIP FILES > nul.", "A.ZIP|FILES", ""},
      {"copy A.ZIP FILES >NUL", "A.ZIP|FILES", ""},
      {"COPY A.ZIP FILES > Nul", "A.ZIP|FILES", ""},
      {"COPY A.ZIP FILES", "A.ZIP|FILES", "copied\r\n"},
      {"DEL A.ZIP > nul.", "", ""},
      {"DEL A.ZIP", "", "Bad command or file name\r\n"},
      {"COPY", "", "Required parameter missing\r\n"},
      {"COPY $(touch X) `id` > nul.", "", ""},
  };
  for (const Case& test : cases) {
    std::string copied;
    std::string output;
    // The copier only notes its two arguments. Its message comes back without a line end, so the
    // "\r\n" in the expected output is added by RunBuiltinCommand.
    RunBuiltinCommand(
        test.command,
        [&](std::string_view source, std::string_view destination) {
          copied = std::string(source) + "|" + std::string(destination);
          return CopyOutcome{"copied", "", false};
        },
        [&](std::string_view bytes) { output += bytes; });
    EXPECT_EQ(copied, test.copied) << test.command;
    EXPECT_EQ(output, test.output) << test.command;
  }
}

}  // namespace
}  // namespace quillet::posix
