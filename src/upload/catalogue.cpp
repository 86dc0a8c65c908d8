#include "upload/catalogue.h"

#include "support/calendar.h"
#include "support/text_field.h"
#include "upload/records.h"

namespace quillet {
namespace {

std::int32_t NextUploadNumber(RecordFile& file, const std::string& name) {
  UploadSequence sequence;
  file.OpenForRecords(name, UploadSequence::kLength, Access::kReadWrite, Sharing::kShared);
  if (file.Length() > 0) file.ReadRecord(1, sequence.bytes);
  const std::int32_t next = WrappingAdd(GetInt32(sequence.bytes, UploadSequence::kLastNumber), 1);
  PutInt32(next, sequence.bytes, UploadSequence::kLastNumber);
  file.WriteRecord(1, sequence.bytes);
  file.Close();
  return next;
}

}  // namespace

void CatalogueFile(RecordFile& file, Host& host, const UploadRequest& request,
                   const Configuration& config, const std::string& longDescription,
                   const std::string& baseName) {
  const std::string catalogue =
      InDirectory(config.paths.bytes, SystemPaths::kDatabasePath, request.DatabaseName + ".DAT");
  const std::string store =
      InDirectory(config.paths.bytes, SystemPaths::kDatabasePath, request.DatabaseName + ".BIN");

  file.OpenForRecords(store, kDefaultRecordLength, Access::kRead, Sharing::kShared);
  const std::uint32_t storeLength = file.Length();
  file.Close();

  FileEntry entry;
  entry.sequenceNumber = NextUploadNumber(
      file, InDirectory(config.paths.bytes, SystemPaths::kDataPath, "DBSEQ.DAT"));
  entry.uploaderName = FieldToText(config.user.bytes, UserRecord::kUserName);
  entry.uploadTime = UnixSeconds(host, 0);
  entry.uploadStamp = DateStamp(host, FieldToText(config.main.bytes, MainConfig::kTimeZone));
  entry.shortDescription = request.ShortDescription;
  entry.fileSize = config.fileSize;
  entry.fileName = baseName;
  entry.databaseName = FieldToText(config.database.bytes, DatabaseConfig::kDatabaseName);
  entry.descriptionOffset = WrappingAdd(static_cast<std::int32_t>(storeLength), 1);
  entry.descriptionLength = static_cast<std::int32_t>(longDescription.size() + 2);

  file.OpenForAppending(store);
  file.WriteLine(longDescription);
  file.Close();

  file.OpenForRecords(catalogue, FileEntry::kLength, Access::kWrite, Sharing::kShared);
  const std::uint32_t entryNumber = file.Length() / FileEntry::kLength + 1;
  file.WriteRecord(entryNumber, entry.Encode());
  file.Close();
}

}  // namespace quillet
