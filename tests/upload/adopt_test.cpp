// Adopting files in place catalogues each one that no entry names, as an
// upload would, and never moves, copies or changes a file, not even when a
// write to the board fails.
#include "upload/adopt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "support/run_end.h"
#include "testing/file_base_board.h"
#include "upload/configuration.h"

namespace quillet {
namespace {

using testing::BaseFile;
using testing::BytesOf;
using testing::FileBaseBoard;

// The records are read first because FindDatabase is handed the configuration they produced and
// then adds what it finds for GAMES.
Configuration GamesOf(BoardFiles& files) {
  Configuration config = ReadBoardRecords(files);
  FindDatabase(files, "GAMES", config);
  return config;
}

// A failed stat is reported with the file's name but does not end the test; the zeroed struct then
// makes the result 0.
ino_t InodeOf(const FileBaseBoard& board, const std::string& name) {
  struct stat st {};
  EXPECT_EQ(stat(board.At(name).c_str(), &st), 0) << name;
  return st.st_ino;
}

// Both texts of an item are the same, "ABOUT " and the name as given, so the stored description
// tells which item it came from.
std::vector<AdoptItem> Items(const std::vector<std::string>& names) {
  std::vector<AdoptItem> items;
  for (const std::string& name : names) items.push_back({name, "ABOUT " + name, "ABOUT " + name});
  return items;
}

// Six names go in one call and meet every outcome: two files without an entry, one already
// catalogued under another case, one absent, one of zero length, and a repeat. The closing
// "new.zip" is refused because the entry made for "NEW.ZIP" earlier in the same call already names
// it.
TEST(Adopt, CataloguesInPlaceEachFileThatNoEntryNames) {
  const FileBaseBoard board;
  // The last number used is 5, so the first adopted entry must take 6.
  board.SetSequence(5);
  board.Add({"GAMES", "OLD.ZIP", "OLD\r\n", "old bytes", 5});
  board.Put("FILES\\GAMES\\NEW.ZIP", BytesOf("new bytes!"));
  board.Put("FILES\\GAMES\\MORE.ZIP", BytesOf("more"));
  board.Put("FILES\\GAMES\\EMPTY.ZIP", {});
  const ino_t inode = InodeOf(board, "FILES\\GAMES\\NEW.ZIP");

  testing::TestHost host(board.root());
  BoardFiles files(host);
  const Configuration config = GamesOf(files);
  // Nine characters and 31 blanks make a name field of 40, the same width as the all-blank one in
  // the test below.
  const Adopted adopted = AdoptFiles(
      files, config, std::string("Ada Sysop").append(31, ' '),
      Items({"NEW.ZIP", "old.zip", "GONE.ZIP", "EMPTY.ZIP", "MORE.ZIP", "new.zip"}));
  // Verdicts come back one per item, in the order the items were given.
  EXPECT_EQ(adopted.verdicts,
            (std::vector<AdoptVerdict>{AdoptVerdict::kAdopted, AdoptVerdict::kCatalogued,
                                       AdoptVerdict::kNotThere, AdoptVerdict::kEmpty,
                                       AdoptVerdict::kAdopted, AdoptVerdict::kCatalogued}));
  EXPECT_EQ(adopted.firstNumber, 6);

  // Two entries after the old one, numbered on, each with its file's size.
  const testing::Bytes catalogue = board.Get("DB\\GAMES.DAT");
  // This must stop the test on a mismatch, since the subspans below would otherwise reach past the
  // end of a shorter catalogue.
  ASSERT_EQ(catalogue.size(), 3 * FileEntry::kLength);
  const FileEntry added = FileEntry::Decode(std::span(catalogue).subspan(FileEntry::kLength, FileEntry::kLength));
  const FileEntry more = FileEntry::Decode(std::span(catalogue).subspan(2 * FileEntry::kLength, FileEntry::kLength));
  EXPECT_EQ(TrimText(added.fileName), "NEW.ZIP");
  EXPECT_EQ(added.fileSize, 10);
  EXPECT_EQ(added.sequenceNumber, 6);
  EXPECT_EQ(TrimText(more.fileName), "MORE.ZIP");
  EXPECT_EQ(more.fileSize, 4);
  EXPECT_EQ(more.sequenceNumber, 7);
  EXPECT_EQ(board.Get("DATA\\DBSEQ.DAT"), board::SequenceRecord(7));
  const testing::Bytes store = board.Get("DB\\GAMES.BIN");
  // Description offsets count from 1, hence the -1. The length takes in the closing line break:
  // "ABOUT NEW.ZIP" and "\r\n" make 15 bytes.
  const std::string text(store.begin() + added.descriptionOffset - 1,
                         store.begin() + added.descriptionOffset - 1 + added.descriptionLength);
  EXPECT_EQ(text, "ABOUT NEW.ZIP\r\n");
  // The files lie where they lay, the very same files.
  EXPECT_EQ(board.Get("FILES\\GAMES\\NEW.ZIP"), BytesOf("new bytes!"));
  // Equal bytes alone would also pass for a file copied and put back; the same inode rules that
  // out.
  EXPECT_EQ(InodeOf(board, "FILES\\GAMES\\NEW.ZIP"), inode);
  EXPECT_TRUE(board.Has("FILES\\GAMES\\EMPTY.ZIP"));
  // The host's record of calls shows that nothing under FILES was even opened, so the sizes
  // checked above were learned without reading the files.
  for (const std::string& call : host.calls) {
    EXPECT_FALSE(call.starts_with("MoveByLink") || call.starts_with("RunCommand") ||
                 call.starts_with("Delete") || call.starts_with("Open FILES"))
        << call;
  }
}

TEST(Adopt, AFailedWriteToTheCatalogueLeavesNoEntryAndEveryFile) {
  const FileBaseBoard board;
  board.SetSequence(1);
  board.Put("FILES\\GAMES\\NEW.ZIP", BytesOf("new bytes!"));
  const testing::Snapshot before = board.Files();
  testing::TestHost host(board.root());
  // The failure is set on the catalogue itself, which is opened after the sequence number and the
  // description store have been written.
  host.failCall = "Open DB\\GAMES.DAT";
  host.failCallWith = HostError{dos_error::kDiskFull, 0, {}};
  BoardFiles files(host);
  const Configuration config = GamesOf(files);
  // Zero stands for no failure raised, so a run that ends normally fails the check below.
  int raised = 0;
  try {
    AdoptFiles(files, config, std::string(40, ' '), Items({"NEW.ZIP"}));
  } catch (const RunFailure& failure) {
    raised = failure.number;
  }
  EXPECT_EQ(raised, dos_error::kDiskFull);
  EXPECT_FALSE(board.Has("DB\\GAMES.DAT"));
  EXPECT_EQ(board.Get("FILES\\GAMES\\NEW.ZIP"), BytesOf("new bytes!"));
  // The number drawn and the text written before stay, as for an upload.
  for (const std::string& change : testing::ChangesBetween(before, board.Files()))
    EXPECT_TRUE(change == "~DATA/DBSEQ.DAT" || change == "+DB/GAMES.BIN") << change;
}

}  // namespace
}  // namespace quillet
