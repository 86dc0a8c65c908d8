#include "upload/catalogue.h"

#include "support/calendar.h"
#include "support/text_field.h"
#include "upload/records.h"
#include "upload/version.h"

namespace quillet {
namespace {

std::int32_t NextUploadNumber(BoardFiles& files, const std::string& name) {
  UploadSequence sequence;
  RecordFile file =
      files.OpenForRecords(name, UploadSequence::kLength, Access::kReadWrite, Sharing::kShared);
  if (file.Length() > 0) file.ReadRecord(1, sequence.bytes);
  const std::int32_t next = WrappingAdd(GetInt32(sequence.bytes, UploadSequence::kLastNumber), 1);
  PutInt32(next, sequence.bytes, UploadSequence::kLastNumber);
  file.WriteRecord(1, sequence.bytes);
  file.Close();
  return next;
}

// Appends the long description to the store; returns its stored length.
std::int32_t StoreDescription(BoardFiles& files, const std::string& store,
                              const std::string& longDescription) {
  RecordFile file = files.OpenForAppending(store);
  const std::uint32_t stored = file.WriteLine(longDescription);
  file.Close();
  return static_cast<std::int32_t>(stored);
}

void AppendEntry(BoardFiles& files, const std::string& catalogue, const FileEntry& entry) {
  RecordFile file =
      files.OpenForRecords(catalogue, FileEntry::kLength, Access::kWrite, Sharing::kShared);
  const std::uint32_t entryNumber = file.Length() / FileEntry::kLength + 1;
  file.WriteRecord(entryNumber, entry.Encode());
  file.Close();
}

}  // namespace

std::string LongDescriptionOf(const UploadRequest& request) {
  return request.shortDescription + "\r\n\r\nUploaded by Quillet v" + std::string(kVersion);
}

void CatalogueFile(BoardFiles& files, const UploadRequest& request, const Configuration& config,
                   const std::string& baseName) {
  const std::string store = config.paths.StoreOf(request.databaseName);
  const std::uint32_t storeLength = files.ProbeFile(store).length;

  FileEntry entry;
  entry.sequenceNumber = NextUploadNumber(files, config.paths.SequenceFile());
  entry.uploaderName = config.user.UserName();
  const LocalTime now = files.host().Now();
  entry.uploadTime = UnixSecondsAt(now, 0);
  entry.uploadStamp = DateStampAt(now, config.main.TimeZone());
  entry.shortDescription = request.shortDescription;
  entry.fileSize = config.fileSize;
  entry.fileName = baseName;
  entry.databaseName = config.database.DatabaseName();
  entry.descriptionOffset = WrappingAdd(static_cast<std::int32_t>(storeLength), 1);
  entry.descriptionLength = StoreDescription(files, store, LongDescriptionOf(request));

  AppendEntry(files, config.paths.CatalogueOf(request.databaseName), entry);
}

}  // namespace quillet
