#include "upload/catalogue.h"

#include "platform/dos_error.h"
#include "support/calendar.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "support/records.h"
#include "upload/version.h"

namespace quillet {
namespace {

// A file the run created must have its name on disk too.
void CloseAndKeep(BoardFiles& files, RecordFile& file, const std::string& name,
                  CallSite where = CallSite::current()) {
  const bool created = file.created();
  file.Close(where);
  if (created) files.FlushDirectoryOf(name, where);
}

// Advances the board's upload number by `count`; returns the first of the
// numbers drawn.
std::int32_t DrawUploadNumbers(BoardFiles& files, const std::string& name, std::int32_t count) {
  UploadSequence sequence;
  RecordFile file =
      files.OpenForRecords(name, UploadSequence::kLength, Access::kReadWrite, Sharing::kShared);
  if (file.Length() > 0) file.ReadRecord(1, sequence.bytes);
  const std::int32_t last = GetInt32(sequence.bytes, UploadSequence::kLastNumber);
  PutInt32(WrappingAdd(last, count), sequence.bytes, UploadSequence::kLastNumber);
  file.WriteRecord(1, sequence.bytes);
  file.Flush();
  CloseAndKeep(files, file, name);
  return WrappingAdd(last, 1);
}

// Appends the texts to the store, each ended by CR LF, in one write;
// returns each one's stored length, as the write laid it out.
std::vector<std::uint32_t> StoreDescriptions(BoardFiles& files, const std::string& store,
                                             const std::vector<CatalogueItem>& items) {
  std::string texts;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) texts += "\r\n";
    starts.push_back(texts.size());
    texts += items[i].longDescription;
  }
  RecordFile file = files.OpenForAppending(store);
  const std::uint32_t written = file.WriteLine(texts);
  file.Flush();
  CloseAndKeep(files, file, store);
  std::vector<std::uint32_t> lengths;
  for (std::size_t i = 0; i < starts.size(); ++i)
    lengths.push_back(static_cast<std::uint32_t>(
        (i + 1 < starts.size() ? starts[i + 1] : written) - starts[i]));
  return lengths;
}

// Writes the entries after the catalogue's last whole one, in one write.
// When the write or its flush fails, the catalogue is cut back to its
// former length, so that no torn record stays at its end; but only while
// its length is one that this write can have made, since the board's own
// programs write it without the lock.
void AppendEntries(BoardFiles& files, const std::string& catalogue,
                   const std::vector<FileEntry>& entries, UploadProgress& progress) {
  std::vector<std::uint8_t> records;
  records.reserve(entries.size() * FileEntry::kLength);
  for (const FileEntry& entry : entries) {
    const auto record = entry.Encode();
    records.insert(records.end(), record.begin(), record.end());
  }
  RecordFile file =
      files.OpenForRecords(catalogue, FileEntry::kLength, Access::kWrite, Sharing::kShared);
  const std::uint32_t formerLength = file.Length();
  const std::uint32_t entryNumber = formerLength / FileEntry::kLength + 1;
  const std::uint64_t entryEnd = std::uint64_t{entryNumber - 1} * FileEntry::kLength + records.size();
  Expected<void> written = file.TryWriteRecords(entryNumber, records);
  if (written) written = file.TryFlush();
  if (!written) {
    // Only under the lock: without it, another run's entry may follow ours.
    const std::uint32_t lengthNow = file.Length();
    if (progress.Locked() && lengthNow > formerLength && lengthNow <= entryEnd)
      (void)file.TryCutTo(formerLength);
    Raise(written.error());
  }
  progress.catalogued = true;
  CloseAndKeep(files, file, catalogue);
}

// A length at which the board's signed 32-bit offsets still reach.
bool FitsTheBoard(std::uint64_t length) { return length <= kLongestBoardFile; }

}  // namespace

std::string LongDescriptionOf(std::string_view description) {
  return std::string(description) + "\r\n\r\nUploaded by Quillet v" + std::string(kVersion);
}

std::int32_t CatalogueFiles(BoardFiles& files, const Configuration& config,
                            const std::string& uploaderName,
                            const std::vector<CatalogueItem>& items, UploadProgress& progress) {
  const std::string store = config.paths.StoreOf(config.databaseName);
  const std::string catalogue = config.paths.CatalogueOf(config.databaseName);
  // Looked at without leaving them behind, created empty, should the run
  // fail before it writes them.
  const std::uint32_t storeLength = files.LengthOf(store);
  const std::uint32_t catalogueLength = files.LengthOf(catalogue);
  // Every text's offset, its offset plus its length and the last entry's
  // end must all be numbers the board's fields can hold.
  std::uint64_t textsLength = 0;
  for (const CatalogueItem& item : items) textsLength += item.longDescription.size() + 2;
  if (const std::uint64_t grown = std::uint64_t{storeLength} + 1 + textsLength; !FitsTheBoard(grown))
    Raise(TooLongForTheBoard(store, grown));
  if (const std::uint64_t grown = std::uint64_t{catalogueLength} + items.size() * FileEntry::kLength;
      !FitsTheBoard(grown))
    Raise(TooLongForTheBoard(catalogue, grown));

  const std::int32_t first = DrawUploadNumbers(files, config.paths.SequenceFile(),
                                               static_cast<std::int32_t>(items.size()));
  const std::vector<std::uint32_t> stored = StoreDescriptions(files, store, items);
  std::vector<FileEntry> entries;
  std::uint64_t offset = std::uint64_t{storeLength} + 1;
  // The entries of one batch are written at one moment, and say so.
  const LocalTime now = files.host().Now();
  const std::int32_t uploadTime = UnixSecondsAt(now, 0);
  const std::string uploadStamp = DateStampAt(now, config.main.TimeZone());
  for (std::size_t i = 0; i < items.size(); ++i) {
    FileEntry entry;
    entry.sequenceNumber = WrappingAdd(first, static_cast<std::int32_t>(i));
    entry.uploaderName = uploaderName;
    entry.uploadTime = uploadTime;
    entry.uploadStamp = uploadStamp;
    entry.shortDescription = items[i].shortDescription;
    entry.fileSize = items[i].fileSize;
    entry.fileName = items[i].fileName;
    entry.databaseName = config.database.DatabaseName();
    entry.descriptionOffset = static_cast<std::int32_t>(offset);
    entry.descriptionLength = static_cast<std::int32_t>(stored[i]);
    offset += stored[i];
    entries.push_back(std::move(entry));
  }
  AppendEntries(files, catalogue, entries, progress);
  return first;
}

}  // namespace quillet
