// quillet.conf: its lines, what the environment keeps, and who may own it.
#include "platform/settings_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/board_files.h"
#include "testing/program.h"
#include "testing/test_board.h"
#include "testing/test_host.h"
#include "upload/run.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Merges a text that mixes a comment, a blank line, CRLF and LF endings, and a last line with no
// ending at all. None of these may raise a complaint, and a carriage return must not end up in a
// value.
TEST(SettingsFile, EachNameFillsItsOptionAndTheEnvironmentWins) {
  HostOptions options;
  // Set before the merge, as the environment would have set it; the file's COMSPEC line must then
  // lose without a complaint.
  options.comspec = "/bin/env-shell";
  const std::string text =
      "# the board's settings\r\n"
      "\r\n"
      "QUILLET_DRIVE_Z=/srv/z\r\n"
      "COMSPEC=/bin/file-shell\n"
      "QUILLET_UPLOAD_DIRS=C:\\UP;Z:\\\n"
      "QUILLET_LOG=/var/log/quillet.log\n"
      "QUILLET_TIC_AREAS=areas.txt\n"
      "QUILLET_SINGLE_NODE=1\n"
      "QUILLET_DRIVE_A=/a=b";
  EXPECT_EQ(MergeSettings(text, options), "");
  // Drive letters index the array from A, so Z is 25 and A is 0.
  EXPECT_EQ(options.driveRoots[25], "/srv/z");
  // The line splits at its first equals sign; the second one belongs to the value.
  EXPECT_EQ(options.driveRoots[0], "/a=b");
  EXPECT_EQ(options.comspec, "/bin/env-shell");
  EXPECT_EQ(options.uploadDirectories, "C:\\UP;Z:\\");
  EXPECT_EQ(options.logFile, "/var/log/quillet.log");
  EXPECT_EQ(options.ticAreas, "areas.txt");
  EXPECT_EQ(options.singleNode, "1");
}

TEST(SettingsFile, AWrongLineIsNamedAndChangesNothing) {
  struct Case {
    const char* text;
    const char* complaint;
  };
  const Case cases[] = {
      {"QUILLET_LOG=x\nQUILLET_LGO=y\n", "quillet.conf line 2: unknown name QUILLET_LGO"},
      {"# note\nQUILLET_DRIVE_A /a\n", "quillet.conf line 2: not NAME=value"},
      {"=value\n", "quillet.conf line 1: not NAME=value"},
      {"QUILLET_DRIVE_AA=/a\n", "quillet.conf line 1: unknown name QUILLET_DRIVE_AA"},
      {"quillet_log=/x\n", "quillet.conf line 1: unknown name quillet_log"},
      {"COMSPEC=/bin/sh\x1b\n", "quillet.conf line 1: a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HostOptions options;
    EXPECT_EQ(MergeSettings(c.text, options), c.complaint);
    EXPECT_EQ(options.logFile, "");
    EXPECT_EQ(options.driveRoots[0], "");
  }
}

TEST(SettingsFile, OnlyAFileNoOneElseMayWriteIsRead) {
  struct Case {
    const char* name;
    fs::perms mode;
    bool taken;
  };
  const Case cases[] = {
      {"owner's only", fs::perms::owner_read | fs::perms::owner_write, true},
      {"readable by all", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read, true},
      {"group-writable", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write, false},
      {"world-writable", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    board::WriteBytes(dir.path() / "quillet.conf", testing::BytesOf("QUILLET_LOG=/x\n"));
    // The mode is set explicitly, so the umask cannot decide which case is being tested.
    fs::permissions(dir.path() / "quillet.conf", c.mode);
    testing::TestHost host(dir.path());
    HostOptions options;
    const SettingsRead read = ReadSettingsFile(host, options);
    // A refused file still counts as found; the complaint is what tells it from one that was
    // taken.
    EXPECT_TRUE(read.found);
    EXPECT_EQ(read.complaint.empty(), c.taken) << read.complaint;
    EXPECT_EQ(options.logFile, c.taken ? "/x" : "");
    EXPECT_EQ(host.openFiles(), 0);
  }
  // A missing file is no error: found is false and there is no complaint.
  testing::TempDir none;
  testing::TestHost host(none.path());
  HostOptions options;
  const SettingsRead read = ReadSettingsFile(host, options);
  EXPECT_FALSE(read.found);
  EXPECT_EQ(read.complaint, "");
}

// A file no one may rely on stops every program before it writes a byte.
TEST(SettingsFile, AnInvalidFileStopsQuilletInTheBoardsStyle) {
  testing::TestBoard board;
  board.Put("UP\\NEW.TXT", testing::BytesOf("new\r\n"));
  board::WriteBytes(board.root() / "quillet.conf", testing::BytesOf("QUILLET_LOG=/x\nNOT_A_SETTING=1\n"));
  fs::permissions(board.root() / "quillet.conf", fs::perms::owner_read | fs::perms::owner_write);
  // Taken after quillet.conf is written, so any later difference is the program's doing.
  const testing::Snapshot before = board.Files();

  const testing::Finished upload = testing::RunProgram(board.root(), {"UP\\NEW.TXT", "GAMES", "new"});
  EXPECT_EQ(upload.exitCode, 2);
  EXPECT_TRUE(upload.output.ends_with("-----------------------\r\n\r\nError - quillet.conf is invalid.\r\n"))
      << upload.output;
  EXPECT_EQ(upload.errors, "quillet: quillet.conf line 2: unknown name NOT_A_SETTING\n");

  EXPECT_EQ(board.Files(), before);
}

// The file's settings reach the host the run is made with: its upload
// directories refuse a source elsewhere.
TEST(SettingsFile, ItsSettingsReachTheUpload) {
  testing::TestBoard board;
  board.Put("UP\\NEW.TXT", testing::BytesOf("new\r\n"));
  board::WriteBytes(board.root() / "quillet.conf", testing::BytesOf("QUILLET_UPLOAD_DIRS=OTHER\n"));
  fs::permissions(board.root() / "quillet.conf", fs::perms::owner_read | fs::perms::owner_write);
  // The source lies in UP while the file allows only OTHER. Exit code 75 sets this refusal apart
  // from the 2 of an invalid file.
  const testing::Finished refused = testing::RunProgram(board.root(), {"UP\\NEW.TXT", "GAMES", "new"});
  EXPECT_EQ(refused.exitCode, 75) << refused.output;
  EXPECT_NE(refused.errors.find("QUILLET_UPLOAD_DIRS allows only OTHER"), std::string::npos) << refused.errors;
  // quillet.conf is unchanged; the environment's UP replaces the file's OTHER, so the same upload
  // now passes.
  const testing::Finished allowed = testing::RunProgram(board.root(), {"UP\\NEW.TXT", "GAMES", "new"},
                                                        {"QUILLET_UPLOAD_DIRS=UP"});
  EXPECT_EQ(allowed.exitCode, 0) << allowed.output << allowed.errors;
}

}  // namespace
}  // namespace quillet
