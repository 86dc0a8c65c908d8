// quillet-import and what the board holds already. --adopt: the files of
// a file directory that no entry names are catalogued where they lie,
// with their descriptions; nothing is copied, moved or renamed, a PATH
// elsewhere is refused, and a batch whose write fails leaves its files
// uncatalogued and where they were. --dupes: a name any database
// catalogues, or with --dupes-content the bytes any file directory holds,
// is said or skipped, the board read once per run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "import/import_run.h"
#include "platform/dos_error.h"
#include "support/text_field.h"
#include "testing/file_base_board.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::BytesOf;
using testing::FileBaseBoard;
using testing::TestHost;

int Import(const FileBaseBoard& board, std::vector<std::string> args, std::shared_ptr<TestHost>* host = nullptr,
           const std::function<void(TestHost&)>& arm = {}, BatchLimits limits = {}) {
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
  const int code = RunImport(static_cast<int>(args.size()), argv.data(), {}, limits, maker);
  std::fflush(stdout);
  return code;
}

// Each entry of a catalogue: its name, size, number and its text's first
// line (the batch signs the rest).
struct Entry {
  std::int32_t size, number;
  std::string text;
  bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> EntriesOf(const FileBaseBoard& board, const std::string& database) {
  std::map<std::string, Entry> entries;
  if (!board.Has(board.CatalogueName(database))) return entries;
  const testing::Bytes catalogue = board.Get(board.CatalogueName(database));
  const testing::Bytes store = board.Get(board.StoreName(database));
  for (std::size_t at = 0; at + FileEntry::kLength <= catalogue.size(); at += FileEntry::kLength) {
    const FileEntry entry = FileEntry::Decode(std::span(catalogue).subspan(at, FileEntry::kLength));
    const auto from = store.begin() + entry.descriptionOffset - 1;
    const std::string text(from, from + entry.descriptionLength);
    entries[TrimText(entry.fileName)] = {entry.fileSize, entry.sequenceNumber,
                                         text.substr(0, text.find("\r\n") + 2)};
  }
  return entries;
}

ino_t InodeOf(const FileBaseBoard& board, const std::string& name) {
  struct stat st {};
  EXPECT_EQ(stat(board.At(name).c_str(), &st), 0) << name;
  return st.st_ino;
}

// A file directory holding a catalogued file, two to adopt (one described
// by FILES.BBS), an empty one and one whose name is no DOS name.
class AdoptRunTest : public ::testing::Test {
 protected:
  AdoptRunTest() {
    board_.SetSequence(5);
    board_.Add({"GAMES", "OLD.ZIP", "OLD\r\n", "old bytes", 5});
    board_.Put("FILES\\GAMES\\NEW.ZIP", BytesOf("new bytes!"));
    board_.Put("FILES\\GAMES\\more.zip", BytesOf("more"));
    board_.Put("FILES\\GAMES\\EMPTY.ZIP", {});
    board_.Put("FILES\\GAMES\\a-long-name.zip", BytesOf("long"));
    board_.Put("FILES\\GAMES\\FILES.BBS", BytesOf("NEW.ZIP    A NEW GAME\r\n"));
  }
  std::string Games() const { return fs::canonical(board_.At("FILES\\GAMES")).string(); }
  FileBaseBoard board_;
};

TEST_F(AdoptRunTest, CataloguesTheUncataloguedFilesWhereTheyLie) {
  const ino_t inode = InodeOf(board_, "FILES\\GAMES\\NEW.ZIP");
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board_, {"--adopt", "--description", "NO WORDS", "GAMES"}, &host), kImportSkipped);
  const std::map<std::string, Entry> entries = EntriesOf(board_, "GAMES");
  EXPECT_EQ(entries, (std::map<std::string, Entry>{{"OLD.ZIP", {9, 5, "OLD\r\n"}},
                                                   {"NEW.ZIP", {10, 7, "A NEW GAME\r\n"}},
                                                   {"MORE.ZIP", {4, 6, "NO WORDS\r\n"}}}));
  EXPECT_EQ(board_.Get("DATA\\DBSEQ.DAT"), board::SequenceRecord(7));
  for (const std::string line :
       {"added MORE.ZIP #6 \"NO WORDS\" (in place)\n", "added NEW.ZIP #7 \"A NEW GAME\" (in place)\n",
        "a-long-name.zip: not a DOS 8.3 name (--adopt renames nothing)\n",
        "EMPTY.ZIP: it is empty, which the board takes for a missing file\n",
        "2 added, 2 skipped, 0 failed\n"})
    EXPECT_NE(host->console.find(line), std::string::npos) << line << host->console;
  // The very file, never copied, moved or written.
  EXPECT_EQ(InodeOf(board_, "FILES\\GAMES\\NEW.ZIP"), inode);
  EXPECT_EQ(board_.Get("FILES\\GAMES\\NEW.ZIP"), BytesOf("new bytes!"));
  EXPECT_TRUE(board_.Has("FILES\\GAMES\\a-long-name.zip"));
  for (const std::string& call : host->calls)
    EXPECT_FALSE(call.starts_with("MoveByLink") || call.starts_with("RunCommand") ||
                 call.starts_with("Delete") || call.starts_with("Open FILES"))
        << call;

  // Again: nothing left to adopt, nothing written.
  const testing::Snapshot after = board_.Files();
  EXPECT_EQ(Import(board_, {"--adopt", "GAMES", Games()}, &host), kImportSkipped);
  EXPECT_NE(host->console.find("0 added, 2 skipped, 0 failed\n"), std::string::npos) << host->console;
  EXPECT_EQ(testing::ChangesBetween(after, board_.Files()), std::vector<std::string>{});
}

// A dry run says what it would add and writes nothing; a PATH naming one
// file of the directory adopts that file only, and names one catalogued
// already as such.
TEST_F(AdoptRunTest, ADryRunAndOneFile) {
  const testing::Snapshot before = board_.Files();
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(Import(board_, {"--adopt", "--dry-run", "GAMES"}, &host), kImportSkipped);
  EXPECT_NE(host->console.find("would add NEW.ZIP \"A NEW GAME\" (in place)\n"), std::string::npos)
      << host->console;
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});

  EXPECT_EQ(Import(board_, {"--adopt", "GAMES", Games() + "/NEW.ZIP", Games() + "/OLD.ZIP"}, &host),
            kImportDone);
  EXPECT_NE(host->console.find("OLD.ZIP: already catalogued as OLD.ZIP\n"), std::string::npos)
      << host->console;
  EXPECT_NE(host->console.find("1 added, 1 skipped (1 already imported), 0 failed\n"), std::string::npos)
      << host->console;
  const auto entries = EntriesOf(board_, "GAMES");
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries.contains("NEW.ZIP"));
}

// A PATH outside the database's file directory, a subdirectory of it
// included, is refused before anything is written, as are options that
// would copy, move or rename.
TEST_F(AdoptRunTest, RefusesAPathOutsideTheFileDirectory) {
  testing::TempDir outside;
  board_.Put("FILES\\GAMES\\SUB\\IN.ZIP", BytesOf("in a subdirectory"));
  board_.Put("FILES\\UTILS\\TOOL.ZIP", BytesOf("a tool"));
  const testing::Snapshot before = board_.Files();
  const std::vector<std::vector<std::string>> refused = {
      {"--adopt", "GAMES", outside.path().string()},
      {"--adopt", "GAMES", Games() + "/SUB"},
      {"--adopt", "GAMES", Games() + "/SUB/IN.ZIP"},
      {"--adopt", "GAMES", fs::canonical(board_.At("FILES\\UTILS\\TOOL.ZIP")).string()},
      {"--adopt", "GAMES", Games() + "/NO-SUCH.ZIP"},
      {"--adopt", "--move", "GAMES"},
      {"--adopt", "--short-names", "GAMES"},
      {"--adopt", "NOSUCH"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.back());
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(Import(board_, args, &host), kImportUsage);
    EXPECT_NE(host->errors, "");
    EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
  }
}

// A write to the catalogue that fails takes the batch back: no entry of
// it, every file where it lay, as it was; the import says so and exits 3.
TEST_F(AdoptRunTest, ABatchWhoseWriteFailsLeavesItsFilesUncatalogued) {
  const testing::Snapshot before = board_.Files();
  std::shared_ptr<TestHost> host;
  const auto arm = [](TestHost& made) {
    made.failCall = "Open DB\\GAMES.DAT";
    made.failCallWith = HostError{dos_error::kDiskFull, 0, {}};
  };
  EXPECT_EQ(Import(board_, {"--adopt", "GAMES"}, &host, arm), kImportFailed);
  EXPECT_EQ(EntriesOf(board_, "GAMES").size(), 1u);
  // EMPTY.ZIP too: the batch failed before it was looked at under the lock.
  for (const char* file : {"EMPTY.ZIP", "NEW.ZIP", "more.zip"}) {
    EXPECT_NE(host->console.find("/FILES/GAMES/" + std::string(file) + ": "), std::string::npos) << host->console;
  }
  EXPECT_NE(host->console.find("not catalogued, the file stays\n"), std::string::npos) << host->console;
  EXPECT_NE(host->console.find("0 added, 1 skipped, 3 failed\n"), std::string::npos) << host->console;
  // Only the number drawn and the text written before the entry changed.
  for (const std::string& change : testing::ChangesBetween(before, board_.Files()))
    EXPECT_TRUE(change == "~DATA/DBSEQ.DAT" || change == "~DB/GAMES.BIN") << change;
}

struct DupesCase {
  std::vector<std::string> args;
  int exitCode;
  std::vector<std::string> added;  // into GAMES, in order
  std::vector<std::string> lines;  // each found in the output
};

// UTILS catalogues GAME.ZIP; an upload of another GAME.ZIP has its name,
// COPY.ZIP its bytes, NEW.ZIP neither, though it is as long.
TEST(Dupes, AreSaidSkippedOrNotLookedFor) {
  const std::string warned = "(duplicate of UTILS:GAME.ZIP)\n";
  const DupesCase cases[] = {
      {{}, kImportDone, {"COPY.ZIP", "GAME.ZIP", "NEW.ZIP"},
       {"added GAME.ZIP #3 \"ABOUT GAME\" " + warned, "added COPY.ZIP #2 \"ABOUT COPY\"\n"}},
      {{"--dupes=warn", "--dupes-content"}, kImportDone, {"COPY.ZIP", "GAME.ZIP", "NEW.ZIP"},
       {"added GAME.ZIP #3 \"ABOUT GAME\" " + warned, "added COPY.ZIP #2 \"ABOUT COPY\" " + warned}},
      {{"--dupes=skip"}, kImportSkipped, {"COPY.ZIP", "NEW.ZIP"},
       {"/GAME.ZIP: duplicate of UTILS:GAME.ZIP\n", "2 added, 1 skipped, 0 failed\n"}},
      {{"--dupes=skip", "--dupes-content"}, kImportSkipped, {"NEW.ZIP"},
       {"/GAME.ZIP: duplicate of UTILS:GAME.ZIP\n", "/COPY.ZIP: duplicate of UTILS:GAME.ZIP\n"}},
      {{"--dupes=skip", "--dupes-content", "--dry-run"}, kImportSkipped, {},
       {"/COPY.ZIP: duplicate of UTILS:GAME.ZIP\n", "would add NEW.ZIP \"ABOUT NEW\"\n"}},
      {{"--dupes=allow", "--dupes-content"}, kImportDone, {"COPY.ZIP", "GAME.ZIP", "NEW.ZIP"},
       {"added GAME.ZIP #3 \"ABOUT GAME\"\n", "3 added, 0 skipped, 0 failed\n"}},
      {{"--dupes=maybe"}, kImportUsage, {}, {}},
  };
  for (const DupesCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front() + " " + c.args.back());
    FileBaseBoard board;
    board.SetSequence(1);
    board.Add({"UTILS", "GAME.ZIP", "A GAME\r\n", "game bytes", 1});
    testing::TempDir incoming;
    const fs::path in = fs::canonical(incoming.path());
    board::WriteBytes(in / "GAME.ZIP", BytesOf("other game"));
    board::WriteBytes(in / "COPY.ZIP", BytesOf("game bytes"));
    board::WriteBytes(in / "NEW.ZIP", BytesOf("fresh file"));
    board::WriteBytes(in / "FILES.BBS",
                      BytesOf("GAME.ZIP ABOUT GAME\r\nCOPY.ZIP ABOUT COPY\r\nNEW.ZIP ABOUT NEW\r\n"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"GAMES", in.string()});
    std::shared_ptr<TestHost> host;
    BatchLimits one;
    one.files = 1;
    EXPECT_EQ(Import(board, args, &host, {}, one), c.exitCode) << host->console << host->errors;
    std::vector<std::string> added;
    for (const auto& [name, entry] : EntriesOf(board, "GAMES")) added.push_back(name);
    EXPECT_EQ(added, c.added);
    for (const std::string& line : c.lines)
      EXPECT_NE(host->console.find(line), std::string::npos) << line << host->console;
    if (c.exitCode == kImportUsage) continue;
    // The board is read once for the whole run, not once a file or a batch.
    const auto reads = std::count_if(host->calls.begin(), host->calls.end(), [](const std::string& call) {
      return call.starts_with("OpenExisting DB\\UTILS.DAT");
    });
    EXPECT_EQ(reads, c.args.empty() || c.args.front() != "--dupes=allow" ? 1 : 0);
    // Each file directory is listed once for the run, where bytes are
    // looked for, though each file is a batch of its own.
    std::map<std::string, int> listings;
    for (const std::string& call : host->calls)
      if (call.starts_with("ListDirectory FILES\\")) ++listings[call];
    const bool content = std::find(c.args.begin(), c.args.end(), "--dupes-content") != c.args.end() &&
                         c.args.front() != "--dupes=allow";
    using Listings = std::map<std::string, int>;
    const Listings once{{"ListDirectory FILES\\GAMES", 1}, {"ListDirectory FILES\\UTILS", 1}};
    EXPECT_EQ(listings, content ? once : Listings());
  }
}

// A catalogue that cannot be read: the warning is given up, and the
// import goes on; a skip that was asked for cannot be kept, so the import
// is refused before anything is written.
TEST(Dupes, ACatalogueThatCannotBeReadStopsOnlyASkip) {
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    FileBaseBoard board;
    board.SetSequence(1);
    board.Add({"UTILS", "GAME.ZIP", "A GAME\r\n", "game bytes", 1});
    testing::TempDir incoming;
    const fs::path in = fs::canonical(incoming.path());
    board::WriteBytes(in / "GAME.ZIP", BytesOf("other game"));
    const auto arm = [](TestHost& made) {
      made.failCall = "OpenExisting DB\\UTILS.DAT";
      made.failCallWith = HostError{dos_error::kDeviceIoError, 0, {}};
    };
    std::shared_ptr<TestHost> host;
    std::vector<std::string> args{"GAMES", in.string()};
    if (skip) args.insert(args.begin(), "--dupes=skip");
    EXPECT_EQ(Import(board, args, &host, arm), skip ? kImportUsage : kImportDone) << host->errors;
    EXPECT_EQ(EntriesOf(board, "GAMES").size(), skip ? 0u : 1u);
    EXPECT_EQ(host->errors.find("cannot look for duplicates") != std::string::npos, !skip) << host->errors;
  }
}

}  // namespace
}  // namespace quillet
