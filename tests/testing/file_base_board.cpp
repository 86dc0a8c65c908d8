/*
 * Grows a database's store and catalogue by reading each whole, appending in memory and writing it
 * back. Add works out where the text will land, has EntryFor make the entry and leaves both
 * appends to AddEntry. Nothing is cached, so a call continues from what the files hold at that
 * moment.
 */
#include "testing/file_base_board.h"

#include "testing/board_files.h"

namespace quillet::testing {

FileEntry FileBaseBoard::EntryFor(const BaseFile& file, std::int32_t offset) {
  FileEntry entry;
  entry.uploaderName = std::string("Ada Sysop").append(31, ' ');
  entry.uploadTime = 1798023801;
  entry.sequenceNumber = file.number;
  entry.shortDescription = "A FILE";
  entry.uploadStamp = "Wed Dec 23, 2026 11:03:21 EST";
  // Without bytes the entry still claims 10, the length of the default "file bytes".
  entry.fileSize = static_cast<std::int32_t>(file.bytes ? file.bytes->size() : 10);
  entry.fileName = file.name;
  entry.databaseName = file.database;
  entry.databaseName.resize(8, ' ');
  entry.descriptionOffset = offset;
  entry.descriptionLength = static_cast<std::int32_t>(file.text.size());
  return entry;
}

FileEntry FileBaseBoard::Add(const BaseFile& file) const {
  const std::string store = StoreName(file.database);
  // Offsets count from 1: a missing store gives 1, one of 120 bytes gives 121. Must be taken
  // before AddEntry lengthens the store.
  const auto offset = static_cast<std::int32_t>((Has(store) ? Get(store).size() : 0) + 1);
  const FileEntry entry = EntryFor(file, offset);
  AddEntry(file.database, entry, file.text);
  if (file.bytes) Put("FILES\\" + file.database + "\\" + file.name, BytesOf(*file.bytes));
  return entry;
}

void FileBaseBoard::AddEntry(std::string_view database, const FileEntry& entry,
                             std::string_view text) const {
  const std::string store = StoreName(database);
  const std::string catalogue = CatalogueName(database);
  Bytes stored = Has(store) ? Get(store) : Bytes{};
  stored.insert(stored.end(), text.begin(), text.end());
  Put(store, stored);
  Bytes entries = Has(catalogue) ? Get(catalogue) : Bytes{};
  const auto record = entry.Encode();
  entries.insert(entries.end(), record.begin(), record.end());
  Put(catalogue, entries);
}

void FileBaseBoard::SetSequence(std::int32_t last) const {
  Put("DATA\\DBSEQ.DAT", board::SequenceRecord(last));
}

}  // namespace quillet::testing
