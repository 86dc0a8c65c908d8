// quillet-import over real boards: the entries it makes, what it skips,
// its dry run and its short names, a batch cut short at every operation,
// and imports beside single uploads.
#include "import/import_run.h"

#include <gtest/gtest.h>

#include <fstream>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <memory>
#include <set>

#include "platform/dos_error.h"
#include "testing/archive_makers.h"
#include "testing/entry_layout.h"
#include "testing/program.h"
#include "testing/test_board.h"
#include "testing/test_host.h"
#include "support/text_field.h"
#include "testing/power_cut.h"
#include "testing/upload_oracle.h"
#include "upload/catalogued_names.h"
#include "upload/configuration.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::BytesOf;
using testing::Snapshot;
using testing::TestBoard;
using testing::TestHost;

// Runs the import in-process on a test host, which `host` keeps; `arm`
// sets the host up as soon as the run has made it; `environment` is what
// the environment would have set.
int Import(const TestBoard& board, std::vector<std::string> args,
           std::shared_ptr<TestHost>* host = nullptr, BatchLimits limits = {},
           const std::function<void(TestHost&)>& arm = {}, HostOptions environment = {}) {
  args.insert(args.begin(), "quillet-import");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const HostMaker maker = [&](HostOptions options) {
    auto made = std::make_shared<TestHost>(board.root(), options);
    if (arm) arm(*made);
    if (host) *host = made;
    return std::shared_ptr<Host>(made);
  };
  const int code = RunImport(static_cast<int>(args.size()), argv.data(), environment, limits, maker);
  std::fflush(stdout);
  return code;
}

// A directory of uploads beside the board, described by a FILES.BBS.
class ImportTest : public ::testing::Test {
 protected:
  ImportTest() {
    incoming_ = fs::canonical(outside_.path());
    for (int i = 1; i <= 3; ++i)
      board::WriteBytes(incoming_ / ("FILE" + std::to_string(i) + ".BIN"),
                        Bytes(500 + i, static_cast<std::uint8_t>(i)));
    board::WriteBytes(incoming_ / "FILES.BBS",
                      BytesOf("FILE1.BIN ONE LINE\r\nFILE2.BIN THE SECOND\r\nFILE3.BIN THIRD\r\n"));
  }
  std::string In() const { return incoming_.string(); }
  TestBoard board_;
  testing::TempDir outside_;
  fs::path incoming_;
};

// The entries and texts an import makes of one-line upper-case
// descriptions are byte for byte those of quillet, numbers included.
TEST_F(ImportTest, EntriesAreThoseQuilletMakes) {
  TestBoard single;
  for (int i = 1; i <= 3; ++i) {
    const char* words[] = {"", "ONE LINE", "THE SECOND", "THIRD"};
    single.Put("UP\\FILE" + std::to_string(i) + ".BIN", board::ReadBytes(incoming_ / ("FILE" + std::to_string(i) + ".BIN")));
    TestHost host(single.root());
    ASSERT_EQ(testing::RunIn(host, "UP\\FILE" + std::to_string(i) + ".BIN GAMES " + words[i]).output,
              "Done!\r\n");
  }
  ASSERT_EQ(Import(board_, {"GAMES", In()}), kImportDone);

  for (const char* file : {"DB/GAMES.BIN", "DATA/DBSEQ.DAT", "DATA/STATHIVE.DAT",
                           "FILES/GAMES/FILE1.BIN", "FILES/GAMES/FILE3.BIN"})
    EXPECT_EQ(board_.Files().at(file), single.Files().at(file)) << file;
  Bytes imported = board_.Files().at("DB/GAMES.DAT");
  Bytes uploaded = single.Files().at("DB/GAMES.DAT");
  ASSERT_EQ(imported.size(), 3 * 582u);
  // The clock differs between the two runs: only the time fields may.
  for (Bytes* catalogue : {&imported, &uploaded})
    for (std::size_t entry = 0; entry < 3; ++entry) {
      std::fill_n(catalogue->begin() + entry * 582 + 252, 4, 0);
      std::fill_n(catalogue->begin() + entry * 582 + 334, 40, 0);
    }
  EXPECT_EQ(imported, uploaded);
}

// A rerun skips what it imported as "already imported", which is no
// trouble (exit 0); a name the file directory holds with other bytes is.
TEST_F(ImportTest, TheSameImportTwiceAddsNothingTheSecondTime) {
  ASSERT_EQ(Import(board_, {"GAMES", In()}), kImportDone);
  const Snapshot after = board_.Files();
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun);
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board_, dryRun ? std::vector<std::string>{"--dry-run", "GAMES", In()}
                                    : std::vector<std::string>{"GAMES", In()},
                     &host),
              kImportDone);
    EXPECT_NE(host->console.find("FILE2.BIN: already imported as FILE2.BIN\n"), std::string::npos)
        << host->console;
    EXPECT_TRUE(host->console.ends_with(std::string(dryRun ? "0 to add" : "0 added") +
                                        ", 3 skipped (3 already imported), 0 failed\n"))
        << host->console;
    EXPECT_EQ(testing::ChangesBetween(after, board_.Files()), std::vector<std::string>{});
  }
  board::WriteBytes(incoming_ / "FILE2.BIN", BytesOf("other bytes"));
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board_, {"GAMES", In()}, &host), kImportSkipped);
  EXPECT_NE(host->console.find("3 skipped (2 already imported)"), std::string::npos) << host->console;
  EXPECT_EQ(testing::ChangesBetween(after, board_.Files()), std::vector<std::string>{});
}

// A copy that a stopped import placed and never catalogued, the very bytes
// of its source, is catalogued by the next run without a copy, and is no
// duplicate of its source where bytes are looked for; one with other bytes
// is left alone and skipped.
TEST_F(ImportTest, ACopyPlacedButNotCataloguedIsCataloguedWithoutCopyingAgain) {
  const std::vector<std::string> ways[] = {{}, {"--move"}, {"--dupes=skip", "--dupes-content"}};
  for (const std::vector<std::string>& way : ways) {
    const bool move = !way.empty() && way.front() == "--move";
    SCOPED_TRACE(::testing::PrintToString(way));
    TestBoard board;
    testing::TempDir dir;
    const fs::path in = fs::canonical(dir.path());
    for (const auto& entry : fs::directory_iterator(incoming_))
      fs::copy_file(entry.path(), in / entry.path().filename());
    board.Put("FILES\\GAMES\\FILE2.BIN", board::ReadBytes(in / "FILE2.BIN"));
    board.Put("FILES\\GAMES\\FILE3.BIN", BytesOf("not the source"));
    std::vector<std::string> args = way;
    args.insert(args.end(), {"GAMES", in.string()});
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board, args, &host), kImportSkipped) << host->console;
    EXPECT_NE(host->console.find("added FILE2.BIN #2 \"THE SECOND\" (placed already, not copied again)\n"),
              std::string::npos)
        << host->console;
    EXPECT_EQ(host->console.find("duplicate of"), std::string::npos) << host->console;
    EXPECT_NE(host->console.find("FILE3.BIN: "), std::string::npos) << host->console;
    const auto copies = std::count_if(host->calls.begin(), host->calls.end(), [](const std::string& c) {
      return c.starts_with("RunCommand") || c.starts_with("MoveByLink");
    });
    EXPECT_EQ(copies, move ? 1 : 1) << "only FILE1.BIN is placed";
    const Bytes catalogue = board.Get("DB\\GAMES.DAT");
    ASSERT_EQ(catalogue.size(), 2 * 582u);
    EXPECT_EQ(TrimText(testing::DecodeEntry(catalogue, 1).fileName), "FILE2.BIN");
    EXPECT_EQ(testing::DecodeEntry(catalogue, 1).fileSize, 502);
    EXPECT_EQ(board.Get("FILES\\GAMES\\FILE3.BIN"), BytesOf("not the source"));
    EXPECT_EQ(fs::exists(in / "FILE2.BIN"), !move);
    EXPECT_TRUE(fs::exists(in / "FILE3.BIN"));
    EXPECT_EQ(testing::CheckCatalogue(board.Files(), "GAMES"), std::vector<std::string>{});
    // Catalogued once: the run after finds it imported.
    EXPECT_EQ(Import(board, {"GAMES", in.string()}, &host), kImportSkipped);
    EXPECT_EQ(board.Get("DB\\GAMES.DAT").size(), 2 * 582u);
  }
}

// CataloguedNames reads the names of every whole entry, in any case.
TEST_F(ImportTest, CataloguedNamesHoldsEveryEntrysName) {
  for (int i = 4; i <= 300; ++i)
    board::WriteBytes(incoming_ / ("F" + std::to_string(i) + ".BIN"), Bytes(3, 'f'));
  ASSERT_EQ(Import(board_, {"GAMES", In()}), kImportDone);
  TestHost host(board_.root());
  BoardFiles files(host);
  Configuration config = ReadBoardRecords(files);
  FindDatabase(files, "GAMES", config);
  const CataloguedNames names = CataloguedNames::Read(files, config);
  EXPECT_EQ(names.size(), 300u);
  for (const char* name : {"FILE1.BIN", "file3.bin", "F4.BIN", "F300.BIN"}) EXPECT_TRUE(names.Contains(name)) << name;
  for (const char* name : {"F301.BIN", "FILES.BBS", ""}) EXPECT_FALSE(names.Contains(name)) << name;
  board_.Put("UP\\X.BIN", board::ReadBytes(incoming_ / "FILE1.BIN"));
  EXPECT_EQ(ComparePlaced(host, config, "UP\\X.BIN", "FILE1.BIN"), PlacedCopy::kSame);
  EXPECT_EQ(ComparePlaced(host, config, "UP\\X.BIN", "FILE2.BIN"), PlacedCopy::kOther);
  EXPECT_EQ(ComparePlaced(host, config, "UP\\X.BIN", "F301.BIN"), PlacedCopy::kNone);
  EXPECT_EQ(ComparePlaced(host, config, "UP\\GONE.BIN", "FILE1.BIN"), PlacedCopy::kOther);
  FindDatabase(files, "UTILS", config);
  EXPECT_EQ(CataloguedNames::Read(files, config).size(), 0u) << "no catalogue yet";
}

// Two files are the same bytes only where every byte is: of one length,
// compared to their ends, across the blocks they are read in.
TEST_F(ImportTest, SameBytesComparesEveryByte) {
  TestHost host(board_.root());
  Bytes block(1 << 16, 'b');
  Bytes late = block;
  late.push_back('x');
  Bytes otherLate = block;
  otherLate.push_back('y');
  struct Case {
    const char* what;
    Bytes a, b;
    bool same;
  } cases[] = {
      {"equal", BytesOf("abc"), BytesOf("abc"), true},
      {"one byte differs", BytesOf("abc"), BytesOf("abd"), false},
      {"longer", BytesOf("abc"), BytesOf("abcd"), false},
      {"a block exactly", block, block, true},
      {"past the first block", late, otherLate, false},
      {"both empty", Bytes{}, Bytes{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board_.Put("UP\\A.BIN", c.a);
    board_.Put("UP\\B.BIN", c.b);
    EXPECT_EQ(SameBytes(host, "UP\\A.BIN", "UP\\B.BIN"), c.same);
  }
  EXPECT_FALSE(SameBytes(host, "UP\\A.BIN", "UP\\GONE.BIN"));
  // Open files are held to the length they should have: one that is
  // shorter by now is not the same.
  board_.Put("UP\\A.BIN", BytesOf("abc"));
  board_.Put("UP\\B.BIN", BytesOf("abc"));
  const auto a = host.OpenExisting("UP\\A.BIN");
  const auto b = host.OpenExisting("UP\\B.BIN");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(SameBytes(host, a->id, b->id, 3));
  EXPECT_FALSE(SameBytes(host, a->id, b->id, 4));
  EXPECT_TRUE(host.Close(a->id));
  EXPECT_TRUE(host.Close(b->id));
}

TEST_F(ImportTest, ADryRunChangesNoByteOfTheBoard) {
  board::WriteBytes(incoming_ / "my-long-name.zip", BytesOf("long"));
  const Snapshot before = board_.Files();
  EXPECT_EQ(Import(board_, {"--dry-run", "--short-names", "GAMES", In()}), kImportDone);
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
  EXPECT_FALSE(board_.Has("DATA\\DBSEQ.DAT"));
}

TEST_F(ImportTest, ShortNamesTwiceAddNothingTheSecondTime) {
  board::WriteBytes(incoming_ / "my-great-game-v2.zip", BytesOf("first"));
  board::WriteBytes(incoming_ / "my-great-game-v3.zip", BytesOf("second"));
  EXPECT_EQ(Import(board_, {"GAMES", In()}), kImportSkipped);  // without the option: skipped
  EXPECT_FALSE(board_.Has("FILES\\GAMES\\MY-GRE~1.ZIP"));
  EXPECT_EQ(Import(board_, {"--short-names", "GAMES", In()}), kImportDone);  // the rest: imported
  EXPECT_EQ(board_.Get("FILES\\GAMES\\MY-GRE~1.ZIP"), BytesOf("first"));
  EXPECT_EQ(board_.Get("FILES\\GAMES\\MY-GRE~2.ZIP"), BytesOf("second"));
  const Snapshot after = board_.Files();
  EXPECT_EQ(Import(board_, {"--short-names", "GAMES", In()}), kImportDone);
  EXPECT_EQ(testing::ChangesBetween(after, board_.Files()), std::vector<std::string>{});
  EXPECT_EQ(ShortName("a.b.c.gz", 3), "ABC~3.GZ");  // dots and blanks go, as on Windows
  EXPECT_EQ(ShortName("x+y=z [1].readme", 1), "X_Y_Z_~1.REA");
  EXPECT_EQ(ShortName("a+b=c,d;e.zip", 1), "A_B_C_~1.ZIP");
  EXPECT_EQ(ShortName("tool-1.0.tar.gz", 1), "TOOL-1~1.TGZ");
  EXPECT_EQ(ShortName("a.b.TAR.GZ", 2), "AB~2.TGZ");
  EXPECT_EQ(ShortName("src.tar.bz2", 1), "SRC~1.TBZ");
  EXPECT_EQ(ShortName("big-archive.tar.xz", 4), "BIG-AR~4.TXZ");
  EXPECT_EQ(ShortName("x.bz2", 1), "X~1.BZ2");
  EXPECT_EQ(ShortName(".tar.gz", 1), "TAR~1.GZ");  // no name before the two
}

// The file directory spells each file as its entry does: upper case.
TEST_F(ImportTest, AFileIsPlacedUnderItsUpperCasedName) {
  board::WriteBytes(incoming_ / "game.zip", BytesOf("game"));
  ASSERT_EQ(Import(board_, {"GAMES", In()}), kImportDone);
  std::set<std::string> placed;
  for (const auto& entry : fs::directory_iterator(board_.root() / "FILES" / "GAMES"))
    placed.insert(entry.path().filename().string());
  EXPECT_TRUE(placed.contains("GAME.ZIP")) << testing::DecodeEntry(board_.Get("DB\\GAMES.DAT"), 3).fileName;
  EXPECT_FALSE(placed.contains("game.zip"));
  EXPECT_EQ(TrimText(testing::DecodeEntry(board_.Get("DB\\GAMES.DAT"), 3).fileName), "GAME.ZIP");
}

// With --short-names, a file whose own name DOS cannot spell (a blank, "+",
// "=", ",", ";") is reached by a name the host gives it and imported under
// its short name, copied or moved, and a rerun adds nothing; the host's name
// for it never shadows a real file of that name beside it. Without the
// option it is skipped; with an interpreter that COMSPEC names, which could
// not be given that name, it is skipped with the reason.
TEST_F(ImportTest, AFileWhoseNameDosCannotSpellIsImportedUnderItsShortName) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool comspec;
    bool imported;
  };
  const Case cases[] = {
      {"copied", {"--short-names"}, false, true},
      {"moved", {"--short-names", "--move"}, false, true},
      {"without --short-names", {}, false, false},
      {"with COMSPEC", {"--short-names"}, true, false},
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a+b=c,d;e.zip", "A_B_C_~2.ZIP"},
      {"my file.zip", "MYFILE~1.ZIP"},
      {"x y", "XY~1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board;
    testing::TempDir outside;
    const fs::path in = fs::canonical(outside.path());
    for (const auto& [name, shortName] : files) board::WriteBytes(in / name, BytesOf("bytes of " + name));
    // A real file under the first short name the first would get.
    board::WriteBytes(in / "A_B_C_~1.ZIP", BytesOf("the real one"));
    HostOptions environment;
    if (c.comspec) {
      const fs::path script = board.At("BIN\\COPIER");
      fs::create_directories(script.parent_path());
      // It copies the one file it can be given.
      std::ofstream(script) << "#!/bin/sh\ncp '" << (in / "A_B_C_~1.ZIP").string() << "' FILES/GAMES/\n";
      fs::permissions(script, fs::perms::owner_all);
      environment.comspec = script.string();
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"GAMES", in.string()});
    std::shared_ptr<TestHost> host;
    const int code = Import(board, args, &host, {}, {}, environment);
    EXPECT_EQ(code, c.imported ? kImportDone : kImportSkipped) << host->console << host->errors;
    EXPECT_EQ(board.Get("FILES\\GAMES\\A_B_C_~1.ZIP"), BytesOf("the real one"));
    for (const auto& [name, shortName] : files) {
      SCOPED_TRACE(name);
      const std::string placed = "FILES\\GAMES\\" + shortName;
      if (!c.imported) {
        EXPECT_FALSE(board.Has(placed));
        EXPECT_TRUE(fs::exists(in / name));
        EXPECT_NE(host->console.find("skipped " + (in / name).string() +
                                     ": its name holds a character DOS cannot take" +
                                     (c.comspec ? ", and the interpreter that COMSPEC names" : "")),
                  std::string::npos)
            << host->console;
        continue;
      }
      ASSERT_TRUE(board.Has(placed)) << host->console << host->errors;
      EXPECT_EQ(board.Get(placed), BytesOf("bytes of " + name));
      EXPECT_EQ(fs::exists(in / name), c.options.size() == 1) << "moved: the source is gone";
      EXPECT_NE(host->console.find("added " + shortName + " #"), std::string::npos) << host->console;
    }
    if (!c.imported || c.options.size() != 1) continue;
    const Snapshot after = board.Files();
    EXPECT_EQ(Import(board, args), kImportDone);
    EXPECT_EQ(testing::ChangesBetween(after, board.Files()), std::vector<std::string>{});
  }
}

// An interpreter that COMSPEC names makes each copy itself, as another
// program: what it placed is found, though the file directory was listed
// under the lock before.
TEST_F(ImportTest, CopiesAnInterpreterMakesAreFoundUnderTheLock) {
  HostOptions environment;
  const fs::path script = board_.At("BIN\\COPIER");
  fs::create_directories(script.parent_path());
  // "COPY Y:\NAME F:\...\GAMES > nul.": the one file named.
  std::ofstream(script) << "#!/bin/sh\nname=$(printf '%s' \"$2\" | sed 's/^COPY [^ ]*\\\\\\([^ ]*\\) .*/\\1/')\n"
                        << "cp '" << In() << "'/\"$name\" FILES/GAMES/\n";
  fs::permissions(script, fs::perms::owner_all);
  environment.comspec = script.string();
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board_, {"GAMES", In()}, &host, {}, {}, environment), kImportDone)
      << host->console << host->errors;
  EXPECT_EQ(board_.Get("DB\\GAMES.DAT").size(), 3 * 582u);
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(board_.Get("FILES\\GAMES\\FILE" + std::to_string(i) + ".BIN"),
              board::ReadBytes(incoming_ / ("FILE" + std::to_string(i) + ".BIN")));
}

// A backslash in a host name is a character DOS cannot take, never a
// path to the file it would name, with or without --short-names, given as
// a directory or as the file itself.
TEST_F(ImportTest, ABackslashInAHostNameNamesNoOtherFile) {
  fs::create_directory(incoming_ / "private");
  board::WriteBytes(incoming_ / "private" / "secret.txt", BytesOf("secret"));
  board::WriteBytes(incoming_ / "private\\secret.txt", BytesOf("public"));
  for (const bool whole : {true, false})
    for (const bool shortNames : {false, true}) {
      SCOPED_TRACE(std::to_string(whole) + std::to_string(shortNames));
      TestBoard board;
      std::vector<std::string> args = {"GAMES", whole ? In() : (incoming_ / "private\\secret.txt").string()};
      if (shortNames) args.insert(args.begin(), "--short-names");
      std::shared_ptr<TestHost> host;
      ASSERT_EQ(Import(board, args, &host), kImportSkipped) << host->console;
      EXPECT_NE(host->console.find("secret.txt: its name holds a backslash"), std::string::npos)
          << host->console;
      for (const auto& [name, bytes] : board.Files())
        EXPECT_TRUE(bytes != BytesOf("secret") && bytes != BytesOf("public")) << name;
    }
}

// No line the import prints carries a raw ESC: a name's is shown as "^[",
// and the short description has no escape sequence at all.
TEST_F(ImportTest, NoPrintedLineCarriesARawEscape) {
  board::WriteBytes(incoming_ / "FILES.BBS", BytesOf("FILE1.BIN \x1b[1;31mRED\x1b[0m\r\n"));
  board::WriteBytes(incoming_ / "bad\x1b[2Jname.zip", BytesOf("x"));
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board_, {"GAMES", In()}, &host), kImportSkipped);
  EXPECT_EQ(host->console.find('\x1b'), std::string::npos) << host->console;
  EXPECT_NE(host->console.find("added FILE1.BIN #1 \"RED\""), std::string::npos) << host->console;
  EXPECT_NE(host->console.find("bad^[[2Jname.zip"), std::string::npos) << host->console;
  EXPECT_NE(testing::DecodeEntry(board_.Get("DB\\GAMES.DAT"), 0).shortDescription.find("RED"),
            std::string::npos);
}

TEST_F(ImportTest, TheUploaderIsTheNamedUserOrNothingIsWritten) {
  Bytes users = board::UserRecordBytes("Ada Sysop");
  const Bytes second = board::UserRecordBytes("  Grace Hopper");
  users.insert(users.end(), second.begin(), second.end());
  board_.Put("DATA\\USERFILE.DAT", users);
  const Snapshot before = board_.Files();
  EXPECT_EQ(Import(board_, {"--uploader", "NOBODY", "GAMES", In()}), kImportUsage);
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
  EXPECT_EQ(Import(board_, {"--uploader", "grace hopper", "GAMES", In()}), kImportDone);
  EXPECT_EQ(testing::DecodeEntry(board_.Get("DB\\GAMES.DAT"), 0).uploaderName,
            "  Grace Hopper" + std::string(26, ' '));
}

// A person watching standard error sees how far the import has come, and
// the line is cleared at the end; a script's standard error stays clean.
TEST_F(ImportTest, ShowsItsProgressOnlyWhereAPersonWatches) {
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched);
    TestBoard board;
    std::shared_ptr<TestHost> host;
    ASSERT_EQ(Import(board, {"GAMES", In()}, &host, BatchLimits{1, 1 << 20, 60},
                     [watched](TestHost& made) { made.errorsWatched = watched; }),
              kImportDone);
    if (watched) {
      EXPECT_NE(host->errors.find("\r1 of 3 files, "), std::string::npos) << host->errors;
      EXPECT_TRUE(host->errors.ends_with("\r\x1b[K")) << host->errors;
      // Cleared before each line of standard output, drawn again after it.
      EXPECT_NE(host->screen.find("s left\x1b[K\r\x1b[Kadded FILE2.BIN"),
                std::string::npos)
          << host->screen;
      EXPECT_EQ(host->screen.find("left" "added"), std::string::npos) << host->screen;
    } else {
      EXPECT_EQ(host->errors, "");
    }
  }
}

// Nothing is written to the console while the board lock is held, so that
// a reader that pauses (a pipe, a terminal stopped with Ctrl-S) never holds
// up the board: a batch's lines and the progress come after the release.
TEST_F(ImportTest, WritesNothingWhileItHoldsTheLock) {
  board::WriteBytes(incoming_ / "not an 8.3 name.zip", BytesOf("x"));
  board::WriteBytes(incoming_ / "EMPTY.BIN", BytesOf(""));
  for (int i = 4; i <= 9; ++i)
    board::WriteBytes(incoming_ / ("FILE" + std::to_string(i) + ".BIN"), Bytes(10, 'x'));
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board_, {"GAMES", In()}, &host, BatchLimits{3, 1 << 20, 60},
                   [](TestHost& made) { made.errorsWatched = true; }),
            kImportSkipped);
  EXPECT_EQ(host->writesUnderLock, 0) << host->screen;
  EXPECT_EQ(host->locksHeld, 0);
  EXPECT_NE(host->console.find("added FILE9.BIN"), std::string::npos) << host->console;
  EXPECT_NE(host->console.find("EMPTY.BIN: "), std::string::npos) << host->console;
  EXPECT_NE(host->errors.find(" files, "), std::string::npos) << host->errors;
}

// An interruption stops the import after the batch it came in: that batch
// whole, the lock released, the summary written, 128 + the signal.
TEST_F(ImportTest, AnInterruptionStopsTheImportBetweenBatches) {
  for (int i = 4; i <= 9; ++i)
    board::WriteBytes(incoming_ / ("FILE" + std::to_string(i) + ".BIN"), Bytes(10, 'x'));
  for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal);
    TestBoard board;
    std::shared_ptr<TestHost> host;
    const int code = Import(board, {"GAMES", In()}, &host, BatchLimits{2, 1 << 20, 60}, [signal](TestHost& made) {
      made.beforeOperation = [&made, signal](int) {
        if (!made.calls.empty() && made.calls.back().starts_with("RunCommand")) made.interruption = signal;
      };
    });
    EXPECT_EQ(code, 128 + signal);
    EXPECT_EQ(host->locksHeld, 0);
    EXPECT_EQ(std::count_if(host->calls.begin(), host->calls.end(),
                            [](const std::string& c) { return c.starts_with("LockBoard"); }),
              1);
    EXPECT_TRUE(host->console.ends_with("2 added, 0 skipped, 0 failed, 7 not tried\n")) << host->console;
    EXPECT_NE(host->errors.find("interrupted"), std::string::npos) << host->errors;
    EXPECT_EQ(board.Get("DB\\GAMES.DAT").size(), 2 * 582u);
    EXPECT_EQ(testing::CheckCatalogue(board.Files(), "GAMES"), std::vector<std::string>{});
  }
}

// A file another program puts under an imported file's name while the
// batch copies it stays that program's: that file fails, and the others
// are imported.
TEST_F(ImportTest, AFilePutUnderTheNameMeanwhileStaysAndItsFileFails) {
  const fs::path theirs = board_.root() / "FILES/GAMES/FILE2.BIN";
  std::shared_ptr<TestHost> host;
  const int code = Import(board_, {"GAMES", In()}, &host, {}, [&theirs](TestHost& made) {
    made.beforeOperation = [&made, theirs](int) {
      const std::string& call = made.calls.back();
      if (call.starts_with("RunCommand COPY") && call.find("FILE2.BIN") != std::string::npos &&
          !fs::exists(theirs))
        board::WriteBytes(theirs, BytesOf("THEIRS"));
    };
  });
  EXPECT_EQ(code, kImportFailed);
  EXPECT_EQ(board::ReadBytes(theirs), BytesOf("THEIRS"));
  EXPECT_NE(host->console.find("FILE2.BIN: copy to FILES\\GAMES failed"), std::string::npos)
      << host->console;
  EXPECT_NE(host->console.find("another program"), std::string::npos) << host->console;
  EXPECT_EQ(testing::CheckCatalogue(board_.Files(), "GAMES"), std::vector<std::string>{});
  EXPECT_EQ(board_.Get("DB\\GAMES.DAT").size(), 2 * 582u);
  std::set<std::string> placed;
  for (const auto& entry : fs::directory_iterator(board_.root() / "FILES/GAMES"))
    placed.insert(entry.path().filename().string());
  EXPECT_EQ(placed, (std::set<std::string>{"FILE1.BIN", "FILE2.BIN", "FILE3.BIN"}));
}

// Another program that puts a file of its own under a copy's name once
// the copy has arrived replaces the copy, not the import's record of it:
// the batch, taken back when its catalogue cannot be written, removes its
// own copies and leaves that file.
TEST_F(ImportTest, ABatchTakenBackLeavesAFileThatReplacedItsCopy) {
  const fs::path directory = board_.root() / "FILES/GAMES";
  const Bytes theirs(502, 't');  // as long as FILE2.BIN, so nothing tells them apart by length
  std::shared_ptr<TestHost> host;
  const int code = Import(board_, {"GAMES", In()}, &host, {}, [&](TestHost& made) {
    made.failCall = "Open DB\\GAMES.DAT";
    made.failCallWith = HostError{dos_error::kDiskFull, 0, {}};
    made.beforeOperation = [&made, &directory, &theirs](int) {
      const std::vector<std::string>& calls = made.calls;
      if (calls.size() < 2) return;
      const std::string& before = calls[calls.size() - 2];
      if (!before.starts_with("RunCommand COPY") || before.find("FILE2.BIN") == std::string::npos)
        return;
      board::WriteBytes(directory / "THEIRS.TMP", theirs);
      fs::rename(directory / "THEIRS.TMP", directory / "FILE2.BIN");
    };
  });
  EXPECT_EQ(code, kImportFailed);
  const testing::Snapshot files = board_.Files();
  EXPECT_TRUE(!files.contains("DB/GAMES.DAT") || files.at("DB/GAMES.DAT").empty());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(directory))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"FILE2.BIN"}));
  EXPECT_EQ(board::ReadBytes(directory / "FILE2.BIN"), theirs);
}

// A directory that cannot be listed, at the top or below, is a failure of
// its own with its reason (exit 3), never a silent gap; the other files
// are imported and every one found is counted.
TEST_F(ImportTest, ADirectoryThatCannotBeListedIsAFailureOfItsOwn) {
  fs::create_directory(incoming_ / "SUB");
  board::WriteBytes(incoming_ / "SUB" / "DEEP.BIN", BytesOf("deep"));
  testing::TempDir other;
  board::WriteBytes(other.path() / "OTHER.BIN", BytesOf("other"));
  struct Case {
    const char* name;
    std::string failing;  // the listing that fails
    std::string failedLine;
    const char* summary;
  };
  const Case cases[] = {
      // Each directory is listed through a drive of its own: Z the PATH, Y
      // its subdirectory, X the other PATH.
      {"Subdirectory", "ListDirectory Y:\\", "failed " + In() + "/SUB/: cannot list it: ",
       "4 added, 0 skipped, 1 failed\n"},
      {"Path", "ListDirectory Z:\\", "failed " + In() + ": cannot list it: ",
       "1 added, 0 skipped, 1 failed\n"},
  };
  for (const Case& c : cases) {
    for (const bool dryRun : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dryRun ? " dry" : ""));
      TestBoard board;
      std::vector<std::string> args = {"--recursive", "GAMES", In(), fs::canonical(other.path()).string()};
      if (dryRun) args.insert(args.begin(), "--dry-run");
      std::shared_ptr<TestHost> host;
      EXPECT_EQ(Import(board, args, &host, {}, [&c](TestHost& made) {
                  made.failCall = c.failing;
                  made.failCallWith = HostError{dos_error::kPathFileAccessError, 13, "Permission denied"};
                }),
                kImportFailed);
      EXPECT_NE(host->console.find(c.failedLine), std::string::npos) << host->console;
      std::string summary = c.summary;
      if (dryRun) summary.replace(summary.find(" added"), 6, " to add");
      EXPECT_TRUE(host->console.ends_with(summary)) << host->console;
    }
  }
}

// An import over the board's own tree takes no file of any database's
// file directory, copying or moving: only the files elsewhere.
TEST(ImportOverTheBoard, TakesNoFileOfAFileDirectory) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move);
    TestBoard board;
    board.Put("FILES\\UTILS\\TOOL.ZIP", BytesOf("tool"));
    board.Put("FILES\\GAMES\\OLD.ZIP", BytesOf("old"));
    board.Put("UP\\NEW.BIN", BytesOf("new"));
    std::vector<std::string> args = {"--recursive", "GAMES", fs::canonical(board.root()).string()};
    if (move) args.insert(args.begin(), "--move");
    std::shared_ptr<TestHost> host;
    // The board's configuration and data files are refused as ever.
    EXPECT_EQ(Import(board, args, &host), kImportFailed);
    EXPECT_NE(host->console.find("TOOL.ZIP: it lies in the file directory of database UTILS"),
              std::string::npos) << host->console;
    EXPECT_NE(host->console.find("OLD.ZIP: it lies in the file directory of database GAMES"),
              std::string::npos) << host->console;
    EXPECT_EQ(board.Get("FILES\\UTILS\\TOOL.ZIP"), BytesOf("tool"));
    EXPECT_EQ(board.Get("FILES\\GAMES\\OLD.ZIP"), BytesOf("old"));
    EXPECT_FALSE(board.Has("FILES\\GAMES\\TOOL.ZIP"));
    const Bytes catalogue = board.Get("DB\\GAMES.DAT");
    std::set<std::string> catalogued;
    for (std::size_t i = 0; i < catalogue.size() / 582; ++i)
      catalogued.insert(TrimText(testing::DecodeEntry(catalogue, i).fileName));
    EXPECT_TRUE(catalogued.contains("NEW.BIN")) << host->console;
    EXPECT_FALSE(catalogued.contains("TOOL.ZIP"));
    EXPECT_FALSE(catalogued.contains("OLD.ZIP"));
    EXPECT_EQ(board.Get("FILES\\GAMES\\NEW.BIN"), BytesOf("new"));
  }
}

// A second link to a file of any database's file directory is the board's
// own bytes under another name: refused, whatever it is called.
TEST(ImportOverTheBoard, RefusesASecondLinkToAFileOfAnyFileDirectory) {
  TestBoard board;
  board.Put("FILES\\UTILS\\TOOL.ZIP", BytesOf("tool"));
  board.Put("UP\\NEW.BIN", BytesOf("new"));
  fs::create_hard_link(board.root() / "FILES" / "UTILS" / "TOOL.ZIP",
                       board.root() / "UP" / "LINKED.ZIP");
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board, {"GAMES", fs::canonical(board.root() / "UP").string()}, &host),
            kImportFailed);
  EXPECT_NE(host->console.find("LINKED.ZIP: "), std::string::npos) << host->console;
  EXPECT_NE(host->console.find("is a second link to the board's"), std::string::npos)
      << host->console;
  EXPECT_FALSE(board.Has("FILES\\GAMES\\LINKED.ZIP"));
  EXPECT_EQ(board.Get("FILES\\GAMES\\NEW.BIN"), BytesOf("new"));
}

// A source that a stopped move left as the second link of its file in the
// file directory is taken up where the move stopped: placed and not
// catalogued, it is catalogued where it lies; catalogued, it is already
// imported; a temporary's, it is placed anew. The source's link goes each
// time. Any other second link, and any second link copied, is refused.
TEST(ImportOverTheBoard, TakesUpTheLinksAStoppedMoveLeftAndRefusesOthers) {
  struct Case {
    const char* what;
    const char* other;  // the source's other link, under the file directories
    bool catalogued;    // an entry names the file
    bool move;
    bool thirdLink;     // one more link, outside the board
    const char* line;   // in the file's line
  };
  const Case cases[] = {
      {"placed, no entry", "GAMES/X.BIN", false, true, false,
       "added X.BIN #1 \"MOVED\" (placed already, not copied again)"},
      {"placed and catalogued", "GAMES/X.BIN", true, true, false,
       "SRC/X.BIN: already imported as X.BIN; the move that placed it had left its source, which "
       "is removed now\n"},
      {"a temporary file", "GAMES/.quillet-1-0.tmp", false, true, false, "added X.BIN #1 \"MOVED\"\n"},
      {"copying", "GAMES/X.BIN", false, false, false, "is a second link to the board's FILES\\GAMES\\X.BIN"},
      {"another name", "GAMES/Y.BIN", false, true, false, "is a second link to the board's FILES\\GAMES\\Y.BIN"},
      {"another file directory", "UTILS/X.BIN", false, true, false,
       "is a second link to the board's FILES\\UTILS\\X.BIN"},
      {"a third link", "GAMES/X.BIN", false, true, true, "is a second link to the board's FILES\\GAMES\\X.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board;
    testing::TempDir incoming, elsewhere;
    const fs::path in = fs::canonical(incoming.path()) / "SRC";
    fs::create_directory(in);
    const fs::path source = in / "X.BIN";
    board::WriteBytes(source, BytesOf("moved bytes"));
    if (c.catalogued) {
      ASSERT_EQ(Import(board, {"--description", "FIRST", "GAMES", source.string()}), kImportDone);
    }
    const fs::path other = board.root() / "FILES" / c.other;
    if (fs::exists(other)) fs::remove(other);
    fs::create_hard_link(source, other);
    if (c.thirdLink) fs::create_hard_link(source, elsewhere.path() / "THIRD.BIN");
    const auto catalogueNow = [&] { return board.Has("DB\\GAMES.DAT") ? board.Get("DB\\GAMES.DAT") : Bytes{}; };
    const Bytes before = catalogueNow();
    std::vector<std::string> args = {"--description", "MOVED", "GAMES", in.string()};
    if (c.move) args.insert(args.begin(), "--move");
    std::shared_ptr<TestHost> host;
    const int code = Import(board, args, &host);
    const std::string& said = host->console;
    EXPECT_NE(said.find(c.line), std::string::npos) << said;
    const bool refused = std::string_view(c.line).starts_with("is a second link");
    EXPECT_EQ(code, refused ? kImportFailed : kImportDone) << said;
    EXPECT_EQ(fs::exists(source), refused);
    // The bytes stay where they were, or lie under the file's name once.
    const Bytes catalogue = catalogueNow();
    if (refused) {
      EXPECT_EQ(board::ReadBytes(other), BytesOf("moved bytes"));
      EXPECT_EQ(catalogue, before);
    } else {
      EXPECT_EQ(board.Get("FILES\\GAMES\\X.BIN"), BytesOf("moved bytes"));
      ASSERT_EQ(catalogue.size(), 582u);
      EXPECT_EQ(TrimText(testing::DecodeEntry(catalogue, 0).fileName), "X.BIN");
      EXPECT_EQ(TrimText(testing::DecodeEntry(catalogue, 0).shortDescription),
                c.catalogued ? "FIRST" : "MOVED");
    }
    EXPECT_EQ(testing::CheckCatalogue(board.Files(), "GAMES"), std::vector<std::string>{});
  }
}

// With --board, a relative PATH is taken from where the import started,
// as every command line tool takes it, not from the board's directory.
TEST_F(ImportTest, ARelativePathIsTakenFromWhereTheImportStarted) {
  board_.Put("IN\\ONLY.BIN", BytesOf("in the board"));
  const std::string relative = fs::relative(incoming_, fs::current_path()).string();
  ASSERT_FALSE(relative.starts_with('/'));
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board_, {"--board", board_.root().string(), "GAMES", relative}, &host), kImportDone)
      << host->console << host->errors;
  EXPECT_EQ(board_.Get("FILES\\GAMES\\FILE1.BIN"), board::ReadBytes(incoming_ / "FILE1.BIN"));
  if (!fs::exists(fs::current_path() / "IN")) {
    EXPECT_EQ(Import(board_, {"--board", board_.root().string(), "GAMES", "IN"}, &host), kImportUsage);
    EXPECT_NE(host->errors.find("IN: no such file or directory"), std::string::npos) << host->errors;
    EXPECT_FALSE(board_.Has("FILES\\GAMES\\ONLY.BIN"));
  }
}

// A list or FILE_ID.DIZ in well-formed UTF-8 is stored in code page 437,
// as a typed description is; code page 437 bytes stay as they are. Where
// the locale is UTF-8 the lines show the board's text in UTF-8, unless
// --raw asks for its bytes.
TEST_F(ImportTest, TakesUtf8ListsAndShowsTheBoardsTextInTheLocale) {
  board::WriteBytes(incoming_ / "FILES.BBS",
                    BytesOf("FILE1.BIN Caf\u00e9 \u2554\u2550\u2557\r\n"   // UTF-8
                            "FILE2.BIN Caf\x82 \xc9\xcd\xbb\r\n"           // code page 437
                            "FILE3.BIN Caf\xc3\xa9 \xc9\r\n"));             // neither: bytes
  struct Case {
    bool utf8;
    bool raw;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {true, false, "Caf\u00e9 \u2554\u2550\u2557", "Caf\u00e9 \u2554\u2550\u2557"},
      {true, true, "Caf\x82 \xc9\xcd\xbb", "Caf\x82 \xc9\xcd\xbb"},
      {false, false, "Caf\x82 \xc9\xcd\xbb", "Caf\x82 \xc9\xcd\xbb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.utf8) + std::to_string(c.raw));
    TestBoard board;
    std::vector<std::string> args = {"GAMES", In()};
    if (c.raw) args.insert(args.begin(), "--raw");
    std::shared_ptr<TestHost> host;
    HostOptions environment;
    environment.utf8Locale = c.utf8;
    ASSERT_EQ(Import(board, args, &host, {}, {}, environment), kImportDone);
    const Bytes catalogue = board.Get("DB\\GAMES.DAT");
    EXPECT_EQ(TrimText(testing::DecodeEntry(catalogue, 0).shortDescription), "Caf\x82 \xc9\xcd\xbb");
    EXPECT_EQ(TrimText(testing::DecodeEntry(catalogue, 1).shortDescription), "Caf\x82 \xc9\xcd\xbb");
    EXPECT_EQ(TrimText(testing::DecodeEntry(catalogue, 2).shortDescription), "Caf\xc3\xa9 \xc9");
    EXPECT_NE(host->console.find(std::string("added FILE1.BIN #1 \"") + c.first + "\""), std::string::npos)
        << host->console;
    EXPECT_NE(host->console.find(std::string("added FILE2.BIN #2 \"") + c.second + "\""), std::string::npos)
        << host->console;
  }
}

// A damaged archive is catalogued with the fallback, and its line and the
// summary say so; a file that is no archive says nothing of the kind.
TEST_F(ImportTest, SaysWhichArchivesWereDamaged) {
  const std::string zip = test_archives::StoredZip(
      {{"README.TXT", std::string(4096, 'r')}, {"FILE_ID.DIZ", "Unreachable\r\n"}});
  board::WriteBytes(incoming_ / "BROKEN.ZIP", BytesOf(zip.substr(0, zip.size() / 4)));
  board::WriteBytes(incoming_ / "GOOD.ZIP", BytesOf(zip));
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun);
    TestBoard board;
    std::vector<std::string> args = {"--description", "FALLBACK", "GAMES", In()};
    if (dryRun) args.insert(args.begin(), "--dry-run");
    std::shared_ptr<TestHost> host;
    ASSERT_EQ(Import(board, args, &host), kImportDone);
    EXPECT_NE(host->console.find(std::string(dryRun ? "would add" : "added") + " BROKEN.ZIP " +
                                 (dryRun ? "" : "#1 ") + "\"FALLBACK\" (damaged archive)\n"),
              std::string::npos) << host->console;
    EXPECT_NE(host->console.find("GOOD.ZIP " + std::string(dryRun ? "" : "#5 ") + "\"Unreachable\"\n"),
              std::string::npos) << host->console;
    EXPECT_NE(host->console.find("FILE1.BIN " + std::string(dryRun ? "" : "#2 ") + "\"ONE LINE\"\n"),
              std::string::npos) << host->console;
    EXPECT_TRUE(host->console.ends_with(std::string(dryRun ? "5 to add" : "5 added") +
                                        " (1 from a damaged or encrypted archive), 0 skipped, 0 failed\n"))
        << host->console;
  }
}

// An archive whose description is encrypted is catalogued with the
// fallback, and its line and the summary say so; a plain description
// beside an encrypted member is taken as it is. --test skips both as
// encrypted, and the plain files go in.
TEST_F(ImportTest, SaysWhichDescriptionsWereEncrypted) {
  const std::string exe(3000, 'g');
  struct Archive {
    const char* name;
    std::string bytes;
    const char* line;  // after "added NAME " without --test
  };
  const Archive archives[] = {
      {"CRYPTDIZ.ZIP",
       test_archives::StoredZip({{"GAME.EXE", exe}, {"FILE_ID.DIZ", "Locked\r\n", 0, true}}),
       "#1 \"FALLBACK\" (encrypted description)\n"},
      {"DEFLATED.ZIP",
       test_archives::WrittenByLibarchive(test_archives::Written::kEncryptedZip,
                                          {{"FILE_ID.DIZ", "Locked\r\n"}, {"GAME.EXE", exe}}),
       "#2 \"FALLBACK\" (encrypted description)\n"},
      {"LOCKEXE.ZIP",
       test_archives::StoredZip({{"FILE_ID.DIZ", "Open description\r\n"}, {"GAME.EXE", exe, 0, true}}),
       "#6 \"Open description\"\n"},
  };
  for (const bool test : {false, true}) {
    SCOPED_TRACE(test);
    for (const Archive& archive : archives)
      board::WriteBytes(incoming_ / archive.name, BytesOf(archive.bytes));
    TestBoard board;
    std::vector<std::string> args = {"--description", "FALLBACK", "GAMES", In()};
    if (test) args.insert(args.begin(), "--test");
    std::shared_ptr<TestHost> host;
    ASSERT_EQ(Import(board, args, &host), test ? kImportSkipped : kImportDone) << host->console;
    for (const Archive& archive : archives) {
      SCOPED_TRACE(archive.name);
      EXPECT_EQ(host->console.find(std::string("added ") + archive.name + " " + archive.line) != std::string::npos,
                !test)
          << host->console;
      EXPECT_EQ(host->console.find("skipped " + In() + "/" + archive.name + ": encrypted archive\n") !=
                    std::string::npos,
                test)
          << host->console;
      EXPECT_EQ(board.Files().count(std::string("FILES/GAMES/") + archive.name), test ? 0u : 1u);
    }
    EXPECT_NE(host->console.find("FILE1.BIN " + std::string(test ? "#1" : "#3") + " \"ONE LINE\"\n"),
              std::string::npos) << host->console;
    EXPECT_TRUE(host->console.ends_with(test ? "3 added, 3 skipped, 0 failed\n"
                                             : "6 added (2 from a damaged or encrypted archive), 0 skipped, 0 failed\n"))
        << host->console;
  }
}

// --recursive descends into every subdirectory: only a file's own name
// must be a DOS name. A directory is named to the board through a drive of
// its own, so that the copy command stays short at any depth, and drives
// are used again past the 23 there are; a batch never loses the drive of a
// file it placed, which a move deletes by it.
TEST(ImportRecursive, TakesEveryDirectoryAtAnyDepthWhateverItsName) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move);
    TestBoard board;
    testing::TempDir dir;
    const fs::path in = fs::canonical(dir.path());
    std::vector<fs::path> sources;
    fs::path deep = in;
    for (int level = 0; level < 16; ++level) {
      deep /= "level " + std::to_string(level) + " of a long+odd=name";
      fs::create_directories(deep);
      sources.push_back(deep / ("D" + std::to_string(level) + ".BIN"));
    }
    for (int i = 0; i < 30; ++i) {
      fs::create_directories(in / "wide" / ("a+b " + std::to_string(i)));
      sources.push_back(in / "wide" / ("a+b " + std::to_string(i)) / ("W" + std::to_string(i) + ".BIN"));
    }
    for (std::size_t i = 0; i < sources.size(); ++i)
      board::WriteBytes(sources[i], Bytes(10 + i, static_cast<std::uint8_t>(i)));
    std::vector<std::string> args = {"--recursive", "GAMES", in.string()};
    if (move) args.insert(args.begin(), "--move");
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board, args, &host), kImportDone) << host->console;
    const Bytes catalogue = board.Get("DB\\GAMES.DAT");
    ASSERT_EQ(catalogue.size(), sources.size() * 582) << host->console;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const std::string name = sources[i].filename().string();
      EXPECT_EQ(board.Get("FILES\\GAMES\\" + name), Bytes(10 + i, static_cast<std::uint8_t>(i))) << name;
      EXPECT_EQ(fs::exists(sources[i]), !move) << name;
    }
    EXPECT_EQ(testing::CheckCatalogue(board.Files(), "GAMES"), std::vector<std::string>{});
    // More directories than drives: some batch was closed for want of one.
    EXPECT_GE(std::count_if(host->calls.begin(), host->calls.end(),
                            [](const std::string& c) { return c.starts_with("LockBoard"); }),
              2);
  }
}

// Two host names of one DOS name: one addition and one skip, in the dry
// run as in the real one; with --short-names the second gets a short name.
TEST_F(ImportTest, TwoHostNamesOfOneDosNameAreOneAdditionAndOneSkip) {
  board::WriteBytes(incoming_ / "UTIL11.ZIP", BytesOf("upper"));
  board::WriteBytes(incoming_ / "util11.zip", BytesOf("lower"));
  for (const bool shortNames : {false, true}) {
    std::vector<std::string> counts;
    for (const bool dryRun : {true, false}) {
      SCOPED_TRACE(std::to_string(shortNames) + std::to_string(dryRun));
      TestBoard board;
      std::vector<std::string> args = {"GAMES", In()};
      if (dryRun) args.insert(args.begin(), "--dry-run");
      if (shortNames) args.insert(args.begin(), "--short-names");
      std::shared_ptr<TestHost> host;
      EXPECT_EQ(Import(board, args, &host), shortNames ? kImportDone : kImportSkipped) << host->console;
      const std::string& out = host->console;
      counts.push_back(out.substr(out.rfind('\n', out.size() - 2) + 1));
      if (!dryRun) {
        EXPECT_EQ(board.Get("FILES\\GAMES\\UTIL11.ZIP"), BytesOf("upper"));
        if (shortNames) {
          EXPECT_EQ(board.Get("FILES\\GAMES\\UTIL11~1.ZIP"), BytesOf("lower"));
        }
      }
    }
    EXPECT_EQ(counts[0], shortNames ? "5 to add, 0 skipped, 0 failed\n" : "4 to add, 1 skipped, 0 failed\n");
    EXPECT_EQ(counts[1], shortNames ? "5 added, 0 skipped, 0 failed\n" : "4 added, 1 skipped, 0 failed\n");
  }
}

// Its lines on standard output are the import's result: a full disk or a
// closed pipe there is a failure, even where every file was added.
TEST_F(ImportTest, AStandardOutputThatRefusesWritesIsAFailure) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"GAMES", In()}, std::vector<std::string>{"--version"}}) {
    SCOPED_TRACE(args.front());
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board_, args, &host, {}, [](TestHost& made) { made.consoleFails = true; }),
              kImportFailed);
    EXPECT_TRUE(host->errors.ends_with("quillet-import: cannot write standard output\n"))
        << host->errors;
  }
}

TEST_F(ImportTest, ABoardOrACommandLineThatIsWrongWritesNothing) {
  board_.Remove("MAIN.CFG");
  const Snapshot before = board_.Files();
  EXPECT_EQ(Import(board_, {"GAMES", In()}), kImportUsage);
  EXPECT_EQ(Import(board_, {"GAMES"}), kImportUsage);
  EXPECT_EQ(Import(board_, {"--frobnicate", "GAMES", In()}), kImportUsage);
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
}

// A data directory on a mount whose locks stay on the client: the import
// says so, with the mount point and the option, and writes nothing; its
// dry run takes no lock and still lists the files; a single node goes on.
TEST_F(ImportTest, AMountWhoseLocksStayHereIsRefusedUnlessTheBoardHasOneNode) {
  const auto onLocalLocks = [](TestHost& host) {
    host.mount = MountDescription{"/mnt/bbs", "cifs", "rw,vers=3.1.1,nobrl", true};
  };
  const Snapshot before = board_.Files();
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board_, {"GAMES", In()}, &host, {}, onLocalLocks), kImportUsage);
  EXPECT_NE(host->errors.find("/mnt/bbs is mounted with nobrl"), std::string::npos) << host->errors;
  EXPECT_EQ(std::count_if(host->calls.begin(), host->calls.end(),
                          [](const std::string& c) { return c.starts_with("LockBoard"); }),
            0);
  EXPECT_EQ(Import(board_, {"--dry-run", "GAMES", In()}, &host, {}, onLocalLocks), kImportDone);
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});

  // The options the program read reach the host it makes.
  HostOptions single;
  single.singleNode = "1";
  std::vector<std::string> args = {"quillet-import", "GAMES", In()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const HostMaker maker = [&](HostOptions options) {
    host = std::make_shared<TestHost>(board_.root(), options);
    onLocalLocks(*host);
    return std::shared_ptr<Host>(host);
  };
  EXPECT_EQ(RunImport(static_cast<int>(args.size()), argv.data(), single, {}, maker), kImportDone);
  std::fflush(stdout);
  EXPECT_EQ(board_.Get("DB\\GAMES.DAT").size(), 3 * 582u);
}

// Each source either catalogued whole, under its entry, or not in the file
// directory at all; the catalogue sound.
std::vector<std::string> CheckBatch(const Snapshot& board, const fs::path& incoming,
                                    bool move, bool allowUncatalogued) {
  std::vector<std::string> wrong = testing::CheckCatalogue(board, "GAMES");
  std::set<std::string> catalogued;
  if (board.contains("DB/GAMES.DAT")) {
    const Bytes& catalogue = board.at("DB/GAMES.DAT");
    for (std::size_t i = 0; i < catalogue.size() / 582; ++i)
      catalogued.insert(TrimText(testing::DecodeEntry(catalogue, i).fileName));
  }
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "FILE" + std::to_string(i) + ".BIN";
    const Bytes original(500 + i, static_cast<std::uint8_t>(i));
    const auto placed = board.find("FILES/GAMES/" + name);
    const bool there = placed != board.end() && !placed->second.empty();
    if (there && placed->second != original) wrong.push_back(name + " is not whole");
    if (catalogued.contains(name) && !there) wrong.push_back(name + " catalogued but not placed");
    if (there && !catalogued.contains(name) && !allowUncatalogued)
      wrong.push_back(name + " placed but not catalogued");
    if (placed != board.end() && placed->second.empty()) wrong.push_back(name + ": a placeholder was left");
    const bool sourceThere = fs::exists(incoming / name);
    if (!sourceThere && !(move && catalogued.contains(name)))
      wrong.push_back(name + ": the source is gone, not catalogued");
  }
  return wrong;
}

TEST_F(ImportTest, ABatchCutShortAtAnyOperationLosesNothing) {
  // One batch of the three files, whose flush begins once it is half full.
  const BatchLimits limits{4, 1 << 20, 60};
  for (const bool move : {false, true}) {
    // A fresh incoming directory for each run, as a move consumes it.
    auto fresh = [&](testing::TempDir& dir) {
      const fs::path incoming = fs::canonical(dir.path());
      for (const auto& entry : fs::directory_iterator(incoming_))
        fs::copy_file(entry.path(), incoming / entry.path().filename());
      std::vector<std::string> freshArgs = {"GAMES", incoming.string()};
      if (move) freshArgs.insert(freshArgs.begin(), "--move");
      return std::pair(incoming, freshArgs);
    };
    int operations = 0;
    {
      TestBoard board;
      testing::TempDir dir;
      std::shared_ptr<TestHost> host;
      ASSERT_EQ(Import(board, fresh(dir).second, &host, limits), kImportDone);
      operations = host->operations;
      // The faults below meet the copy of each source held open since its
      // first look, as an import makes it (a move links what it can), and
      // a flush of the volume begun while the batch is placed.
      if (!move) {
        EXPECT_EQ(host->heldCopies, 3);
      }
      EXPECT_EQ(std::count_if(host->calls.begin(), host->calls.end(),
                              [](const std::string& c) {
                                return c.starts_with("StartFlushingVolumeOf");
                              }),
                1);
    }
    int tried = 0;
    for (int k = 1; k <= operations; ++k) {
      TestBoard board;
      testing::TempDir dir;
      const auto [incoming, freshArgs] = fresh(dir);
      std::shared_ptr<TestHost> host;
      // The host is made inside the run: it fails its k-th operation.
      const int code = Import(board, freshArgs, &host, limits, [k](TestHost& made) {
        made.failAt = k;
        made.failWith = HostError{dos_error::kDeviceIoError};
      });
      ++tried;
      const auto& calls = host->calls;
      const std::string context = std::string(move ? "move" : "copy") + ", operation " +
                                  std::to_string(k) + " (" + calls[k - 1] + ") fails";
      // The look at what a move by link placed: when it fails the run
      // cannot tell the file for its own, and leaves it. A copy tells
      // what it placed itself.
      auto placing = [&](int i) { return i >= 1 && calls[i - 1].starts_with("MoveByLink"); };
      const bool lookFailed = placing(k - 1) || placing(k - 2);
      EXPECT_EQ(host->openFiles(), 0) << context;
      EXPECT_EQ(CheckBatch(board.Files(), incoming, move, lookFailed), std::vector<std::string>{})
          << context;
      if (code == kImportDone) {
        EXPECT_EQ(testing::DecodeEntry(board.Get("DB\\GAMES.DAT"), 2).sequenceNumber, 3) << context;
      }
    }
    RecordProperty(move ? "batch_faults_move" : "batch_faults_copy", tried);
  }
}

// An interruption that comes while the import takes the lock for its next
// batch stops it there, with nothing of that batch written, and the
// summary of what the batches before wrote.
TEST_F(ImportTest, AnInterruptionWhileTheLockIsTakenStopsBeforeTheBatch) {
  std::shared_ptr<TestHost> host;
  int locks = 0;
  const int code = Import(board_, {"GAMES", In()}, &host, BatchLimits{2, 1 << 20, 60},
                          [&locks](TestHost& made) {
                            made.beforeOperation = [&made, &locks](int) {
                              if (made.calls.back().starts_with("LockBoard") && ++locks == 2)
                                made.interruption = SIGTERM;
                            };
                          });
  EXPECT_EQ(code, 128 + SIGTERM);
  EXPECT_EQ(board_.Get("DB\\GAMES.DAT").size(), 2 * 582u);
  EXPECT_NE(host->console.find("2 added, 0 skipped, 0 failed, 1 not tried\n"), std::string::npos)
      << host->console;
  EXPECT_FALSE(fs::exists(board_.root() / "FILES/GAMES/FILE3.BIN"));
}

// A file whose length is first told at its turn (no dry run, no scan, no
// one watching) closes the batch where it would make it too large, and
// goes into the next: none is passed over.
TEST_F(ImportTest, AFileMeasuredAtItsTurnThatOverfillsTheBatchOpensTheNext) {
  std::shared_ptr<TestHost> host;
  ASSERT_EQ(Import(board_, {"GAMES", In()}, &host, BatchLimits{1000, 1000, 60}), kImportDone)
      << host->console;
  EXPECT_EQ(std::count_if(host->calls.begin(), host->calls.end(),
                          [](const std::string& c) { return c.starts_with("LockBoard"); }),
            3);
  EXPECT_NE(host->console.find("added FILE3.BIN #3 "), std::string::npos) << host->console;
  EXPECT_NE(host->console.find("3 added, 0 skipped, 0 failed\n"), std::string::npos) << host->console;
}

// The progress a person watches counts the bytes of the files each batch
// went through, to the whole at the end.
TEST_F(ImportTest, TheProgressCountsEachBatchsBytes) {
  board::WriteBytes(incoming_ / "FILE4.BIN", Bytes(1 << 20, 4));
  std::shared_ptr<TestHost> host;
  ASSERT_EQ(Import(board_, {"GAMES", In()}, &host, BatchLimits{2, 1 << 21, 60},
                   [](TestHost& made) { made.errorsWatched = true; }),
            kImportDone)
      << host->errors;
  EXPECT_NE(host->errors.find("4 of 4 files, 1.0 of 1.0 MiB"), std::string::npos) << host->errors;
}

// A board that fails when a batch takes its lock ends the import there:
// that batch's files and every one after it fail.
TEST_F(ImportTest, ALockThatFailsFailsTheRestOfTheImport) {
  std::shared_ptr<TestHost> host;
  const int code = Import(board_, {"GAMES", In()}, &host, BatchLimits{2, 1 << 20, 60},
                          [](TestHost& made) {
                            made.failCall = "LockBoard";
                            made.failCallWith = HostError{dos_error::kDeviceIoError};
                          });
  EXPECT_EQ(code, kImportFailed);
  EXPECT_NE(host->console.find("0 added, 0 skipped, 3 failed\n"), std::string::npos)
      << host->console << host->errors;
  EXPECT_FALSE(fs::exists(board_.root() / "FILES/GAMES/FILE1.BIN"));
}

TEST_F(ImportTest, SmallBatchesNumberInOrderAndReleaseTheLockBetween) {
  for (int i = 4; i <= 9; ++i)
    board::WriteBytes(incoming_ / ("FILE" + std::to_string(i) + ".BIN"), Bytes(10, 'x'));
  std::shared_ptr<TestHost> host;
  ASSERT_EQ(Import(board_, {"GAMES", In()}, &host, BatchLimits{2, 1 << 20, 60}), kImportDone);
  EXPECT_EQ(std::count_if(host->calls.begin(), host->calls.end(),
                          [](const std::string& c) { return c.starts_with("LockBoard"); }),
            5);
  const Bytes catalogue = board_.Get("DB\\GAMES.DAT");
  ASSERT_EQ(catalogue.size(), 9 * 582u);
  for (std::size_t i = 0; i < 9; ++i) {
    const auto entry = testing::DecodeEntry(catalogue, i);
    EXPECT_EQ(entry.sequenceNumber, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(TrimText(entry.fileName), "FILE" + std::to_string(i + 1) + ".BIN");
  }
  EXPECT_EQ(testing::CheckCatalogue(board_.Files(), "GAMES"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// An import while single uploads go on at the same board: every upload is
// catalogued once, the numbers are unique and contiguous, and each text
// lies at its entry's offset.
TEST(ImportBesideUploads, EveryUploadIsCataloguedOnceWithItsOwnNumber) {
  constexpr int kImported = 300, kSingle = 16;
  TestBoard board;
  testing::TempDir incoming;
  for (int i = 0; i < kImported; ++i)
    board::WriteBytes(incoming.path() / ("I" + std::to_string(i) + ".BIN"), Bytes(100 + i, 'i'));
  for (int i = 0; i < kSingle; ++i) board.Put("UP\\S" + std::to_string(i) + ".BIN", Bytes(50, 's'));

  testing::Program import(board.root(), {"--description", "imported", "GAMES",
                                         fs::canonical(incoming.path()).string()},
                          {}, QUILLET_IMPORT_BINARY);
  std::vector<std::unique_ptr<testing::Program>> singles;
  for (int i = 0; i < kSingle; ++i)
    singles.push_back(std::make_unique<testing::Program>(
        board.root(), std::vector<std::string>{"UP\\S" + std::to_string(i) + ".BIN", "GAMES",
                                               "single"}));
  for (auto& single : singles) EXPECT_EQ(single->Wait().exitCode, 0);
  const testing::Finished imported = import.Wait();
  EXPECT_EQ(imported.exitCode, kImportDone) << imported.errors;

  const Snapshot files = board.Files();
  EXPECT_EQ(testing::CheckCatalogue(files, "GAMES"), std::vector<std::string>{});
  const Bytes& catalogue = files.at("DB/GAMES.DAT");
  ASSERT_EQ(catalogue.size(), (kImported + kSingle) * 582u);
  std::set<std::int32_t> numbers;
  std::set<std::string> names;
  for (std::size_t i = 0; i < catalogue.size() / 582; ++i) {
    const auto entry = testing::DecodeEntry(catalogue, i);
    numbers.insert(entry.sequenceNumber);
    names.insert(TrimText(entry.fileName));
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kImported + kSingle));
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kImported + kSingle);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kImported + kSingle));
}

// A power cut after any operation of an import: whatever was flushed is
// there, and of the rest any prefix in the order it was written. No entry
// names text or a file that is not whole.
TEST(ImportPowerCut, NoEntryOutlivesWhatItPointsAt) {
  TestBoard board;
  testing::TempDir incoming;
  for (int i = 1; i <= 3; ++i)
    board::WriteBytes(incoming.path() / ("FILE" + std::to_string(i) + ".BIN"),
                      Bytes(500 + i, static_cast<std::uint8_t>(i)));
  const Snapshot before = board.Files();
  testing::WriteJournal journal(board.root());
  std::shared_ptr<TestHost> host;
  ASSERT_EQ(Import(board,
                   {"--description", "ONE LINE", "GAMES", fs::canonical(incoming.path()).string()},
                   &host, BatchLimits{}, [&](TestHost& made) { made.journal = &journal; }),
            kImportDone);
  EXPECT_EQ(journal.UnflushedAt(host->operations), 0);
  int states = 0;
  for (int k = 1; k <= host->operations; ++k) {
    for (const Snapshot& cut : journal.BoardsAfterPowerCut(before, k)) {
      ++states;
      const std::string context = "power cut after operation " + std::to_string(k) + " (" +
                                  host->calls[k - 1] + ")";
      EXPECT_EQ(testing::CheckCatalogue(cut, "GAMES"), std::vector<std::string>{}) << context;
      if (!cut.contains("DB/GAMES.DAT")) continue;
      const Bytes& catalogue = cut.at("DB/GAMES.DAT");
      EXPECT_EQ(catalogue.size() % 582, 0u) << context;
      for (std::size_t i = 0; i < catalogue.size() / 582; ++i) {
        const std::string name = TrimText(testing::DecodeEntry(catalogue, i).fileName);
        const auto placed = cut.find("FILES/GAMES/" + name);
        EXPECT_TRUE(placed != cut.end() &&
                    placed->second.size() ==
                        static_cast<std::size_t>(testing::DecodeEntry(catalogue, i).fileSize))
            << context << ": " << name << " is catalogued but not whole";
      }
    }
  }
  RecordProperty("power_cut_states", states);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// An import killed at any moment, copying or moving: no entry without its
// whole file and its text, no file half-written under its name, no file's
// bytes lost between its source and its place; the next import goes on,
// and a moved source is gone once its file is catalogued.
TEST(ImportKilled, AtAnyMomentItLeavesNoHalfOfAnything) {
  constexpr int kFiles = 40;
  std::map<std::string, int> leftLinked;  // kills after which a move's links were found, by kind
  struct Mode {
    bool move;
    int moments;
  };
  for (const Mode mode : {Mode{false, 12}, Mode{true, 20}}) {
    SCOPED_TRACE(mode.move ? "--move" : "copying");
    const auto fill = [&](const fs::path& in) {
      for (int i = 0; i < kFiles; ++i)
        board::WriteBytes(in / ("K" + std::to_string(i) + ".BIN"),
                          Bytes(64 << 10, static_cast<std::uint8_t>(i)));
    };
    const auto argsFor = [&](const fs::path& in) {
      std::vector<std::string> args = {"--description", "KILLED", "GAMES", in.string()};
      if (mode.move) args.insert(args.begin(), "--move");
      return args;
    };
    std::chrono::steady_clock::duration whole{};
    {
      TestBoard board;
      testing::TempDir incoming;
      const fs::path in = fs::canonical(incoming.path());
      fill(in);
      const auto started = std::chrono::steady_clock::now();
      ASSERT_EQ(testing::Program(board.root(), argsFor(in), {}, QUILLET_IMPORT_BINARY).Wait().exitCode,
                kImportDone);
      whole = std::chrono::steady_clock::now() - started;
    }
    for (int moment = 0; moment < mode.moments; ++moment) {
      TestBoard board;
      testing::TempDir incoming;
      const fs::path in = fs::canonical(incoming.path());
      fill(in);
      const std::vector<std::string> args = argsFor(in);
      {
        testing::Program run(board.root(), args, {}, QUILLET_IMPORT_BINARY);
        std::this_thread::sleep_for(whole * moment / mode.moments);
        kill(run.pid(), SIGKILL);
        run.Wait();
      }
      const std::string context = "killed at moment " + std::to_string(moment);
      const Snapshot files = board.Files();
      EXPECT_EQ(testing::CheckCatalogue(files, "GAMES"), std::vector<std::string>{}) << context;
      std::set<std::string> catalogued;
      if (files.contains("DB/GAMES.DAT"))
        for (std::size_t i = 0; i < files.at("DB/GAMES.DAT").size() / 582; ++i)
          catalogued.insert(TrimText(testing::DecodeEntry(files.at("DB/GAMES.DAT"), i).fileName));
      for (const auto& [name, bytes] : files) {
        if (!name.starts_with("FILES/GAMES/")) continue;
        const std::string file = name.substr(12);
        if (file.starts_with(".quillet-")) continue;  // a kill's leftover, swept by the next run
        const int index = std::stoi(file.substr(1));
        EXPECT_EQ(bytes, Bytes(64 << 10, static_cast<std::uint8_t>(index))) << context << ": " << file;
      }
      for (const std::string& file : catalogued)
        EXPECT_TRUE(files.contains("FILES/GAMES/" + file)) << context << ": " << file;
      // What the kill left of a move: a source that is a link of its
      // place (catalogued or not), or of a temporary file there.
      std::set<std::string> left;
      for (int i = 0; i < kFiles; ++i) {
        const std::string file = "K" + std::to_string(i) + ".BIN";
        const fs::path placed = board.root() / "FILES" / "GAMES" / file;
        EXPECT_TRUE(fs::exists(in / file) || fs::exists(placed))
            << context << ": " << file << " is neither where it was nor placed";
        if (!fs::exists(in / file) || fs::hard_link_count(in / file) != 2) continue;
        if (!fs::exists(placed) || !fs::equivalent(in / file, placed))
          left.insert("temporary");
        else
          left.insert(catalogued.contains(file) ? "catalogued" : "uncatalogued");
      }
      for (const std::string& kind : left) ++leftLinked[kind];
      // The next import adds what is missing, and catalogues what a kill
      // placed and left uncatalogued (for a move, a second link of its
      // source): every file once, and no trouble.
      const testing::Finished next = testing::Program(board.root(), args, {}, QUILLET_IMPORT_BINARY).Wait();
      EXPECT_EQ(next.exitCode, kImportDone) << context << ": " << next.output << next.errors;
      const Snapshot mended = board.Files();
      EXPECT_EQ(testing::CheckCatalogue(mended, "GAMES"), std::vector<std::string>{}) << context;
      std::multiset<std::string> entries;
      const Bytes mendedCatalogue = mended.contains("DB/GAMES.DAT") ? mended.at("DB/GAMES.DAT") : Bytes{};
      for (std::size_t i = 0; i < mendedCatalogue.size() / 582; ++i)
        entries.insert(TrimText(testing::DecodeEntry(mendedCatalogue, i).fileName));
      EXPECT_EQ(entries.size(), static_cast<std::size_t>(kFiles)) << context;
      EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()).size(),
                static_cast<std::size_t>(kFiles)) << context;
      // Copied sources stay; moved ones are gone.
      EXPECT_EQ(fs::is_empty(in), mode.move) << context;
    }
  }
  for (const auto& [kind, kills] : leftLinked) RecordProperty("moves_left_linked_" + kind, kills);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// SIGTERM at any moment of a real import: the process either ends at once,
// before its first batch, having placed nothing, or stops after the batch
// it was writing with 143 and its summary. Never a file placed and not
// catalogued.
TEST(ImportInterrupted, AtAnyMomentItStopsBetweenBatches) {
  constexpr int kFiles = 3000, kMoments = 8;
  testing::TempDir incoming;
  const fs::path in = fs::canonical(incoming.path());
  for (int i = 0; i < kFiles; ++i) board::WriteBytes(in / ("T" + std::to_string(i) + ".BIN"), BytesOf("t"));
  const std::vector<std::string> args = {"GAMES", in.string()};
  const auto started = std::chrono::steady_clock::now();
  {
    TestBoard board;
    ASSERT_EQ(testing::Program(board.root(), args, {}, QUILLET_IMPORT_BINARY).Wait().exitCode, kImportDone);
  }
  const auto whole = std::chrono::steady_clock::now() - started;
  int stopped = 0;
  for (int moment = 0; moment < kMoments; ++moment) {
    const std::string context = "SIGTERM at moment " + std::to_string(moment);
    TestBoard board;
    testing::Finished finished;
    {
      testing::Program run(board.root(), args, {}, QUILLET_IMPORT_BINARY);
      std::this_thread::sleep_for(whole * moment / kMoments);
      kill(run.pid(), SIGTERM);
      finished = run.Wait();
    }
    const Snapshot files = board.Files();
    std::size_t placed = 0;
    for (const auto& [name, bytes] : files)
      if (name.starts_with("FILES/GAMES/") && !name.starts_with("FILES/GAMES/.quillet-")) ++placed;
    const std::size_t entries = files.contains("DB/GAMES.DAT") ? files.at("DB/GAMES.DAT").size() / 582 : 0;
    EXPECT_EQ(placed, entries) << context << ": " << finished.output;
    EXPECT_EQ(testing::CheckCatalogue(files, "GAMES"), std::vector<std::string>{}) << context;
    if (finished.signal == SIGTERM) {
      EXPECT_EQ(entries, 0u) << context;
    } else if (finished.exitCode == 128 + SIGTERM) {
      ++stopped;
      EXPECT_NE(finished.output.find(std::to_string(entries) + " added, 0 skipped, 0 failed, " +
                                     std::to_string(kFiles - entries) + " not tried\n"),
                std::string::npos) << context << ": " << finished.output;
    } else {
      EXPECT_EQ(finished.exitCode, kImportDone) << context;
    }
  }
  RecordProperty("stopped_between_batches", stopped);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A settings file that names what the programs do not read stops the
// import before it writes a byte; one that others may write, too.
TEST_F(ImportTest, AnInvalidSettingsFileStopsTheImport) {
  struct Case {
    const char* text;
    fs::perms mode;
    const char* complaint;
  };
  const fs::perms own = fs::perms::owner_read | fs::perms::owner_write;
  const Case cases[] = {
      {"QUILLET_LOG=/x\nNOT_A_SETTING=1\n", own, "quillet.conf line 2: unknown name NOT_A_SETTING"},
      {"QUILLET_LOG=/x\n", own | fs::perms::others_write,
       "quillet.conf is refused: it must belong to this user or root and be writable by no one else"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestBoard board;
    board::WriteBytes(board.root() / "quillet.conf", BytesOf(c.text));
    fs::permissions(board.root() / "quillet.conf", c.mode);
    const Snapshot before = board.Files();
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board, {"GAMES", In()}, &host), kImportUsage);
    EXPECT_EQ(host->errors, "quillet-import: " + std::string(c.complaint) + "\n");
    EXPECT_EQ(board.Files(), before);
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// --settle goes by the status change time: a file copied with its old
// modification time is still held back, and a file settled long enough is
// taken. Files held back are no trouble (exit 0): the next run takes them.
TEST_F(ImportTest, SettleHoldsBackFilesStillBeingWritten) {
  // The sources' modification time is a day old, their change time now.
  for (int i = 1; i <= 3; ++i)
    fs::last_write_time(incoming_ / ("FILE" + std::to_string(i) + ".BIN"),
                        fs::file_time_type::clock::now() - std::chrono::hours(24));
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::int64_t clockAhead;
    const char* summary;
    bool written;
  };
  const std::int64_t minute = 60'000'000'000LL;
  const Case cases[] = {
      {"no settle", {}, 0, "3 added, 0 skipped, 0 failed\n", true},
      {"just changed", {"--settle", "60"}, 0, "0 added, 3 skipped (3 still being written), 0 failed\n", false},
      {"a dry run", {"--dry-run", "--settle", "60"}, 0,
       "0 to add, 3 skipped (3 still being written), 0 failed\n", false},
      {"settled", {"--settle", "60"}, 2 * minute, "3 added, 0 skipped, 0 failed\n", true},
      {"not yet settled", {"--settle", "600"}, 2 * minute,
       "0 added, 3 skipped (3 still being written), 0 failed\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBoard board;
    const Snapshot before = board.Files();
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"GAMES", In()});
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board, args, &host, {}, [&c](TestHost& made) { made.clockAheadNanoseconds = c.clockAhead; }),
              kImportDone);
    EXPECT_TRUE(host->console.ends_with(c.summary)) << host->console;
    if (!c.written) {
      EXPECT_NE(host->console.find("skipped " + In() + "/FILE2.BIN: still being written\n"), std::string::npos)
          << host->console;
      EXPECT_EQ(board.Files(), before);
    } else {
      EXPECT_NE(board.Files(), before);
    }
  }
}

// Held back beside already imported: still exit 0; beside a real skip: 1.
TEST_F(ImportTest, SettleSkipsAreNoTroubleButOtherSkipsStillAre) {
  ASSERT_EQ(Import(board_, {"GAMES", (incoming_ / "FILE1.BIN").string()}), kImportDone);
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board_, {"--settle", "60", "GAMES", In()}, &host, {}, [](TestHost& made) {
              made.clockAheadNanoseconds = 0;
            }),
            kImportDone);
  // FILE1, imported already, is held back too: its change time is as recent.
  EXPECT_TRUE(host->console.ends_with("0 added, 3 skipped (3 still being written), 0 failed\n")) << host->console;

  board::WriteBytes(incoming_ / "bad\\name.bin", Bytes(10, 1));
  EXPECT_EQ(Import(board_, {"--settle", "60", "GAMES", In()}, &host), kImportSkipped);

  for (const char* wrong : {"", "-1", "1.5", "ten", "99999999"}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(Import(board_, {"--settle", wrong, "GAMES", In()}), kImportUsage);
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// --test skips an archive damaged past its description, which is otherwise
// catalogued with it, and leaves the source; other files go in.
TEST_F(ImportTest, TestSkipsADamagedArchiveBeforeItIsPlaced) {
  std::string zip = test_archives::StoredZip(
      {{"FILE_ID.DIZ", "A broken game\r\n"}, {"GAME.EXE", std::string(2000, 'g') + "Damage me"}});
  zip[zip.find("Damage me")] = 'd';
  board::WriteBytes(incoming_ / "BROKEN.ZIP", Bytes(zip.begin(), zip.end()));
  for (const bool test : {false, true}) {
    SCOPED_TRACE(test);
    TestBoard board;
    std::vector<std::string> args = {"--move", "GAMES", In()};
    if (test) args.insert(args.begin(), "--test");
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board, args, &host), test ? kImportSkipped : kImportDone);
    EXPECT_EQ(host->console.find("skipped " + In() + "/BROKEN.ZIP: damaged archive: ") != std::string::npos,
              test)
        << host->console;
    EXPECT_EQ(board.Files().count("FILES/GAMES/BROKEN.ZIP"), test ? 0u : 1u);
    EXPECT_EQ(fs::exists(incoming_ / "BROKEN.ZIP"), test);
    if (!test) board::WriteBytes(incoming_ / "BROKEN.ZIP", Bytes(zip.begin(), zip.end()));
    for (int i = 1; i <= 3; ++i)
      board::WriteBytes(incoming_ / ("FILE" + std::to_string(i) + ".BIN"),
                        Bytes(500 + i, static_cast<std::uint8_t>(i)));
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

std::vector<std::vector<std::string>> LogLines(const fs::path& log) {
  const Bytes bytes = board::ReadBytes(log);
  std::vector<std::vector<std::string>> lines;
  std::string text(bytes.begin(), bytes.end());
  for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
    std::vector<std::string> fields;
    std::string line = text.substr(0, end);
    for (std::size_t tab; (tab = line.find('\t')) != std::string::npos; line.erase(0, tab + 1))
      fields.push_back(line.substr(0, tab));
    fields.push_back(line);
    lines.push_back(fields);
  }
  EXPECT_EQ(text, "") << "a line without its end";
  return lines;
}

// --log appends a line per file's outcome, run after run: the local time,
// the database, the DOS name, the outcome and the source. A dry run
// writes none.
TEST_F(ImportTest, LogAppendsALinePerOutcome) {
  testing::TempDir logs;
  const fs::path log = logs.path() / "quillet-import.log";
  board::WriteBytes(incoming_ / "long-name.bin", Bytes(10, 1));
  ASSERT_EQ(Import(board_, {"--dry-run", "--log", log.string(), "GAMES", In()}), kImportSkipped);
  EXPECT_FALSE(fs::exists(log));
  ASSERT_EQ(Import(board_, {"--log", log.string(), "GAMES", In()}), kImportSkipped);
  ASSERT_EQ(Import(board_, {"--log", log.string(), "GAMES", In() + "/FILE2.BIN"}), kImportDone);
  auto lines = LogLines(log);
  ASSERT_EQ(lines.size(), 5u);
  std::sort(lines.begin(), lines.begin() + 4, [](const auto& a, const auto& b) { return a[2] < b[2]; });
  const std::vector<std::vector<std::string>> expected = {
      {"2026-12-23 10:30:15", "GAMES", "FILE1.BIN", "added #", In() + "/FILE1.BIN"},
      {"2026-12-23 10:30:15", "GAMES", "FILE2.BIN", "added #", In() + "/FILE2.BIN"},
      {"2026-12-23 10:30:15", "GAMES", "FILE3.BIN", "added #", In() + "/FILE3.BIN"},
      {"2026-12-23 10:30:15", "GAMES", "LONG-NAME.BIN", "skipped: not a DOS 8.3 name", In() + "/long-name.bin"},
      {"2026-12-23 10:30:15", "GAMES", "FILE2.BIN", "skipped: already imported as FILE2.BIN",
       In() + "/FILE2.BIN"},
  };
  std::set<std::string> numbers;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(lines[i].size(), 5u);
    for (const std::size_t field : {0u, 1u, 2u, 4u}) EXPECT_EQ(lines[i][field], expected[i][field]);
    EXPECT_TRUE(lines[i][3].starts_with(expected[i][3])) << lines[i][3];
    if (lines[i][3].starts_with("added #")) numbers.insert(lines[i][3]);
  }
  EXPECT_EQ(numbers, (std::set<std::string>{"added #1", "added #2", "added #3"}));
  EXPECT_EQ(Import(board_, {"--log", (logs.path() / "missing" / "x.log").string(), "GAMES", In()}),
            kImportUsage);
}

// --log's file is this user's own file of that very name, and no file of
// the board: a link, a name its directory also holds in another case,
// another user's file, a board file by its name (there or missing) or
// under another, and a file directory's file are refused before a byte is
// written, and the run imports nothing.
TEST_F(ImportTest, TheLogIsThisUsersFileOfThatVeryNameAndNoBoardFile) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& logs, const fs::path& board)> make;  // the --log
    const char* why;
  };
  const Case cases[] = {
      {"a symbolic link",
       [](const fs::path& logs, const fs::path&) {
         board::WriteBytes(logs / "kept", BytesOf("kept"));
         fs::create_symlink(logs / "kept", logs / "import.log");
         return logs / "import.log";
       },
       "it is a symbolic link"},
      {"another case's file",
       [root](const fs::path& logs, const fs::path&) {
         board::WriteBytes(logs / "IMPORT.LOG", BytesOf("kept"));
         if (root) {
           EXPECT_EQ(chown((logs / "IMPORT.LOG").c_str(), 65534, 65534), 0);
         }
         return logs / "import.log";
       },
       "its directory holds IMPORT.LOG too"},
      {"the catalogue", [](const fs::path&, const fs::path& board) { return board / "DB" / "GAMES.DAT"; },
       "it is the board's DB\\GAMES.DAT"},
      {"another database's texts, in another case",
       [](const fs::path&, const fs::path& board) { return board / "DB" / "utils.bin"; },
       "it is the board's DB\\UTILS.BIN"},
      {"the upload number", [](const fs::path&, const fs::path& board) { return board / "DATA" / "DBSEQ.DAT"; },
       "it is the board's DATA\\DBSEQ.DAT"},
      {"the statistics, missing",
       [](const fs::path&, const fs::path& board) {
         fs::remove(board / "DATA" / "STATHIVE.DAT");
         return board / "DATA" / "STATHIVE.DAT";
       },
       "it is the board's DATA\\STATHIVE.DAT"},
      {"the users under another name",
       [](const fs::path& logs, const fs::path& board) {
         fs::create_hard_link(board / "DATA" / "USERFILE.DAT", logs / "users.log");
         return logs / "users.log";
       },
       "it is the board's DATA\\USERFILE.DAT under another name"},
      {"a file directory's file",
       [](const fs::path&, const fs::path& board) { return board / "FILES" / "GAMES" / "import.log"; },
       "it lies in the file directory of database GAMES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestBoard board;
    testing::TempDir logs;
    const fs::path log = c.make(logs.path(), board.root());
    const Snapshot before = board.Files(), logsBefore = testing::SnapshotOf(logs.path());
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board, {"--log", log.string(), "GAMES", In()}, &host), kImportUsage);
    EXPECT_NE(host->errors.find("quillet-import: cannot open the log " + log.string() + ": " + c.why),
              std::string::npos) << host->errors;
    EXPECT_EQ(testing::ChangesBetween(before, board.Files()), std::vector<std::string>{});
    EXPECT_EQ(testing::ChangesBetween(logsBefore, testing::SnapshotOf(logs.path())),
              std::vector<std::string>{});
  }
}

// A log of that very name that another user owns is refused; root's run
// takes root's own.
TEST_F(ImportTest, AnotherUsersLogIsRefusedAndRootsOwnIsTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  for (const bool another : {true, false}) {
    SCOPED_TRACE(another ? "another user's" : "root's own");
    TestBoard board;
    testing::TempDir logs;
    const fs::path log = logs.path() / "import.log";
    board::WriteBytes(log, BytesOf("kept\n"));
    if (another) {
      ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
    }
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board, {"--log", log.string(), "GAMES", In()}, &host),
              another ? kImportUsage : kImportDone) << host->errors;
    EXPECT_EQ(host->errors.find("cannot open the log " + log.string() + ": another user owns it") !=
                  std::string::npos,
              another) << host->errors;
    EXPECT_EQ(board::ReadBytes(log).size() > 5, !another);
    EXPECT_EQ(board.Has("DB\\GAMES.DAT") && !board.Get("DB\\GAMES.DAT").empty(), !another);
  }
}

}  // namespace
}  // namespace quillet
