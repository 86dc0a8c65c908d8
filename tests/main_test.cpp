// The program as a sysop's script runs it: a process with its arguments,
// its environment and its exit code.
#include <gtest/gtest.h>

#include "support/program.h"
#include "support/test_board.h"
#include "support/text_field.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

using testing::Finished;
using testing::RunProgram;

TEST(Program, WithoutArgumentsItPrintsTheUsageAndExitsWithOne) {
  testing::TempDir dir;
  const Finished finished = RunProgram(dir.path(), {});
  EXPECT_EQ(finished.output,
            "\r\nQuillet v1.1\r\n(c) 2026 Quillet makers\r\n-----------------------\r\n\r\n"
            "You must specify a filename and database name to upload.\r\n"
            "QUILLET.EXE [/C|/M] FILENAME.EXT DATABASE <DESCRIPTION>\r\n"
            "\r\n"
            "Options:\r\n"
            "  /C - Copy filename to database's file directory\r\n"
            "  /M - Move filename to database's file directory\r\n");
  EXPECT_EQ(finished.exitCode, 1);
}

TEST(Program, UploadsThroughAMappedDriveAndJoinsItsArguments) {
  testing::TestBoard board;
  const std::string root = fs::canonical(board.root()).string();
  const Finished finished =
      RunProgram(board.root(), {"/m", "Q:\\UP\\GAME.ZIP", "games", "two", "", "words"},
                 {"QUILLET_DRIVE_Q=" + root});
  EXPECT_TRUE(finished.output.ends_with("-----------------------\r\n\r\nDone!\r\n")) << finished.output;
  EXPECT_EQ(finished.exitCode, 0);
  EXPECT_FALSE(board.Has("UP\\GAME.ZIP"));
  EXPECT_EQ(board.Get("FILES\\GAMES\\GAME.ZIP"), testing::TestBoard::GameZip());
  EXPECT_EQ(TrimText(board::DecodeEntry(board.Get("DB\\GAMES.DAT"), 0).shortDescription),
            "TWO  WORDS");
}

TEST(Program, AFailureExitsWithItsNumber) {
  testing::TestBoard board;
  board.Put("SYSPATHS.CFG", board::SystemPathsRecord("NOWHERE", "DB"));
  const Finished finished = RunProgram(board.root(), {"UP\\GAME.ZIP", "GAMES"});
  EXPECT_NE(finished.output.find("\r\n\r\nPath not found in module QUILLET  at address "),
            std::string::npos);
  EXPECT_EQ(finished.exitCode, 76);
}

}  // namespace
}  // namespace quillet
