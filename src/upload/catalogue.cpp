#include "upload/catalogue.h"

#include "platform/dos_error.h"
#include "support/calendar.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "upload/records.h"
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

std::int32_t NextUploadNumber(BoardFiles& files, const std::string& name) {
  UploadSequence sequence;
  RecordFile file =
      files.OpenForRecords(name, UploadSequence::kLength, Access::kReadWrite, Sharing::kShared);
  if (file.Length() > 0) file.ReadRecord(1, sequence.bytes);
  const std::int32_t next = WrappingAdd(GetInt32(sequence.bytes, UploadSequence::kLastNumber), 1);
  PutInt32(next, sequence.bytes, UploadSequence::kLastNumber);
  file.WriteRecord(1, sequence.bytes);
  file.Flush();
  CloseAndKeep(files, file, name);
  return next;
}

// Appends the long description to the store; returns its stored length.
std::int32_t StoreDescription(BoardFiles& files, const std::string& store,
                              const std::string& longDescription) {
  RecordFile file = files.OpenForAppending(store);
  const std::uint32_t stored = file.WriteLine(longDescription);
  file.Flush();
  CloseAndKeep(files, file, store);
  return static_cast<std::int32_t>(stored);
}

// Writes the entry after the catalogue's last whole one. When the write or
// its flush fails, the catalogue is cut back to its former length, so that
// no torn record stays at its end; but only while its length is one that
// this write can have made, since the board's own programs write it without
// the lock.
void AppendEntry(BoardFiles& files, const std::string& catalogue, const FileEntry& entry,
                 UploadProgress& progress) {
  RecordFile file =
      files.OpenForRecords(catalogue, FileEntry::kLength, Access::kWrite, Sharing::kShared);
  const std::uint32_t formerLength = file.Length();
  const std::uint32_t entryNumber = formerLength / FileEntry::kLength + 1;
  const std::uint64_t entryEnd = std::uint64_t{entryNumber} * FileEntry::kLength;
  Expected<void> written = file.TryWriteRecord(entryNumber, entry.Encode());
  if (written) written = file.TryFlush();
  if (!written) {
    // Only under the lock: without it, another run's entry may follow ours.
    const bool locked = progress.lock && progress.lock->held();
    const std::uint32_t lengthNow = file.Length();
    if (locked && lengthNow > formerLength && lengthNow <= entryEnd)
      (void)file.TryCutTo(formerLength);
    Raise(written.error());
  }
  progress.catalogued = true;
  CloseAndKeep(files, file, catalogue);
}

// The length of a file the run is about to write, without leaving it
// behind, created empty, when the run fails before it writes.
std::uint32_t LengthBeforeWriting(BoardFiles& files, const std::string& name,
                                  CallSite where = CallSite::current()) {
  Probe probe = files.ProbeFile(name, kDefaultRecordLength, where);
  if (!probe.file.created()) return probe.length;
  probe.file.Close(where);
  files.Delete(name, where);
  return 0;
}

// A length at which the board's signed 32-bit offsets still reach.
bool FitsTheBoard(std::uint64_t length) { return length <= kLongestBoardFile; }

}  // namespace

std::string LongDescriptionOf(const UploadRequest& request) {
  return request.shortDescription + "\r\n\r\nUploaded by Quillet v" + std::string(kVersion);
}

void CatalogueFile(BoardFiles& files, const UploadRequest& request, const Configuration& config,
                   const std::string& baseName, std::int32_t fileSize, UploadProgress& progress) {
  const std::string store = config.paths.StoreOf(request.databaseName);
  const std::string catalogue = config.paths.CatalogueOf(request.databaseName);
  const std::string longDescription = LongDescriptionOf(request);
  const std::uint32_t storeLength = LengthBeforeWriting(files, store);
  const std::uint32_t catalogueLength = LengthBeforeWriting(files, catalogue);
  // The text's offset, its offset plus its length and the entry's end must
  // all be numbers the board's fields can hold.
  const std::uint64_t offset = std::uint64_t{storeLength} + 1;
  if (!FitsTheBoard(offset + longDescription.size() + 2) ||
      !FitsTheBoard(std::uint64_t{catalogueLength} + FileEntry::kLength))
    Raise(HostError{dos_error::kBadRecordNumber, 0,
                    store + " or " + catalogue +
                        " would grow past 2 GiB, which the board's offsets cannot reach"});

  FileEntry entry;
  entry.sequenceNumber = NextUploadNumber(files, config.paths.SequenceFile());
  entry.uploaderName = config.user.UserName();
  const LocalTime now = files.host().Now();
  entry.uploadTime = UnixSecondsAt(now, 0);
  entry.uploadStamp = DateStampAt(now, config.main.TimeZone());
  entry.shortDescription = request.shortDescription;
  entry.fileSize = fileSize;
  entry.fileName = baseName;
  entry.databaseName = config.database.DatabaseName();
  entry.descriptionOffset = static_cast<std::int32_t>(storeLength + 1);
  entry.descriptionLength = StoreDescription(files, store, longDescription);

  AppendEntry(files, catalogue, entry, progress);
}

}  // namespace quillet
