// quillet-sample-board writes a board only where nothing can be lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace quillet::tools_test {
namespace {

namespace fs = std::filesystem;

const std::string kSampleBoard = QUILLET_SAMPLE_BOARD_BINARY;

// Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of the
// statement, so the file is complete on disk before the caller goes on.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(SampleBoard, WritesABoardIntoANewOrAnEmptyDirectory) {
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "empty directory" : "new directory");
    const ScratchDir scratch;
    const fs::path root = scratch.path() / "board";
    // Only the second round makes the directory beforehand; in the first the tool has to create
    // it.
    if (exists) fs::create_directory(root);
    const ToolRun run = RunTool(kSampleBoard, {root.string()}, scratch.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char* file : {"MAIN.CFG", "SYSPATHS.CFG", "DATABASE.CFG", "DATA/USERFILE.DAT",
                             "INCOMING/HELLO.TXT"})
      EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
    // Three database records of 131 bytes each, 393 bytes in all.
    EXPECT_EQ(fs::file_size(root / "DATABASE.CFG"), 3u * 131u);
    EXPECT_TRUE(fs::is_directory(root / "FILES" / "TEXTS"));
  }
}

TEST(SampleBoard, RefusesADirectoryThatHoldsAnythingAndTouchesNothing) {
  struct Case {
    const char* name;
    // Each function receives a path where nothing exists yet and has to create whatever the tool
    // will find there.
    void (*prepare)(const fs::path& root);
  };
  const Case cases[] = {
      {"a live board", [](const fs::path& root) {
         // Creates the board directory as well, since it is the parent of DATA.
         fs::create_directories(root / "DATA");
         WriteText(root / "MAIN.CFG", "config");
         WriteText(root / "DATA" / "USERFILE.DAT", "users");
       }},
      {"only an empty subdirectory", [](const fs::path& root) { fs::create_directories(root / "x"); }},
      {"only a hidden file", [](const fs::path& root) {
         fs::create_directory(root);
         WriteText(root / ".keep", "");
       }},
      {"a regular file", [](const fs::path& root) { WriteText(root, "not a directory"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir scratch;
    const fs::path root = scratch.path() / "board";
    c.prepare(root);
    // Taken one level above the board, so anything written beside it would show up too, and the
    // case where the board path is a regular file needs no special treatment.
    const std::vector<std::string> before = Listing(scratch.path());

    const ToolRun run = RunTool(kSampleBoard, {root.string()}, scratch.path());

    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(root.string() + ": exists and is not"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Listing(scratch.path()), before);
  }
}

TEST(SampleBoard, PutsFillerDatabasesBeforeItsOwn) {
  const ScratchDir scratch;
  const fs::path root = scratch.path() / "board";
  const ToolRun run = RunTool(kSampleBoard, {root.string(), "--filler-databases", "5"}, scratch.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::ifstream in(root / "DATABASE.CFG", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Five fillers and the board's own three databases: 8 records, 1048 bytes.
  ASSERT_EQ(records.size(), 8u * 131u);
  // The fillers count down, so D5 is record 0 and D1 is record 4, at byte 524. The first database
  // of the board itself follows at byte 655. Names are padded with blanks to 8 characters.
  EXPECT_EQ(records.substr(0, 8), "D5      ");
  EXPECT_EQ(records.substr(4 * 131, 8), "D1      ");
  EXPECT_EQ(records.substr(5 * 131, 8), "GAMES   ");
}

TEST(SampleBoard, AnswersHelpAndVersionAndRejectsAWrongCommandLine) {
  const ScratchDir scratch;
  const ToolRun help = RunTool(kSampleBoard, {"--help"}, scratch.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("usage: quillet-sample-board DIR")) << help.out;
  // The option must not be taken for DIR and turned into a board of that name.
  EXPECT_FALSE(fs::exists(scratch.path() / "--help"));

  const ToolRun version = RunTool(kSampleBoard, {"--version"}, scratch.path());
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with("quillet-sample-board ")) << version.out;

  // In turn: no directory, two directories, then filler counts that are not a number, zero,
  // negative and too large, and last an unknown option.
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"a", "b"}, {"a", "--filler-databases", "x"}, {"a", "--filler-databases", "0"},
      {"a", "--filler-databases", "-3"}, {"a", "--filler-databases", "12345678"}, {"--frob"}};
  for (const auto& args : wrong) {
    const ToolRun run = RunTool(kSampleBoard, args, scratch.path());
    EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(run.err.starts_with("usage: ")) << run.err;
  }
  // Checked once after all the runs, as they share the directory: neither a rejected command line
  // nor the two answers may leave a file or a directory "a" behind.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

}  // namespace
}  // namespace quillet::tools_test
