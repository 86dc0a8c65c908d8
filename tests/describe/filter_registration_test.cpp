// A libarchive that lacks a decompressor would start an outside program
// for that compression: the search must then leave that compression
// unread, not start the program.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/archive_makers.h"
#include "testing/program.h"
#include "testing/test_board.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test_archives::Written;

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FilterRegistration, AFilterTheLibraryCannotDecompressItselfIsLeftOut) {
  testing::TempDir dir;
  const fs::path archive = dir.path() / "GAME.TGZ";
  Write(archive, test_archives::WrittenByLibarchive(
                     Written::kTarGz, {{"FILE_ID.DIZ", "A GAME"}, {"GAME.EXE", "MZ"}}));
  // What libarchive would start in its stead: it leaves a mark.
  const fs::path program = dir.path() / "gzip-stand-in";
  const fs::path mark = dir.path() / "started";
  Write(program, "#!/bin/sh\necho started > '" + mark.string() + "'\ncat\n");
  fs::permissions(program, fs::perms::owner_all);

  struct Case {
    const char* what;
    std::vector<std::string> environment;
    std::string expected;  // the probe's line
  };
  const Case cases[] = {
      {"the library decompresses gzip itself", {}, "0 A GAME\n"},
      {"the library lacks it",
       {std::string("LD_PRELOAD=") + QUILLET_FILTER_LACKER,
        "QUILLET_TEST_GZIP_PROGRAM=" + program.string(), "ASAN_OPTIONS=verify_asan_link_order=0"},
       "3 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Program probe(dir.path(), {archive.string()}, c.environment, QUILLET_ARCHIVE_PROBE);
    const testing::Finished finished = probe.Wait();
    EXPECT_EQ(finished.exitCode, 0) << finished.errors;
    EXPECT_EQ(finished.output, c.expected) << finished.errors;
    EXPECT_FALSE(fs::exists(mark)) << "the outside program was started";
  }
}

}  // namespace
}  // namespace quillet
