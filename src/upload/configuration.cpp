#include "upload/configuration.h"

#include "support/run_end.h"
#include "support/text_field.h"

namespace quillet {
namespace {

// Opens `name` for reading and returns its length. A missing or empty file
// ends the run with `message`, after deleting the empty file the open
// created, so that no probe leaves a file behind. The file stays open
// otherwise.
std::uint32_t ProbeOrRefuse(RecordFile& file, std::string_view name, std::uint32_t recordLength,
                            std::string message) {
  const bool created = file.OpenForRecords(name, recordLength, Access::kRead, Sharing::kShared);
  const std::uint32_t length = file.Length();
  if (length > 0) return length;
  file.Close();
  if (created) file.Delete(name);
  Refuse({std::move(message)});
}

template <typename RecordType>
RecordType ReadFirstRecord(RecordFile& file, std::string_view name, std::string message) {
  RecordType record;
  ProbeOrRefuse(file, name, RecordType::kLength, std::move(message));
  file.ReadRecord(1, record.bytes);
  file.Close();
  return record;
}

DatabaseConfig FindDatabase(RecordFile& file, const UploadRequest& request) {
  const std::uint32_t length = ProbeOrRefuse(file, "DATABASE.CFG", DatabaseConfig::kLength,
                                             "Error - DATABASE.CFG is missing.");
  const std::uint32_t records = length / DatabaseConfig::kLength;
  DatabaseConfig candidate;
  for (std::uint32_t n = 1; n <= records; ++n) {
    file.ReadRecord(n, candidate.bytes);
    if (TrimText(FieldToText(candidate.bytes, DatabaseConfig::kDatabaseName)) ==
        request.DatabaseName) {
      file.Close();
      return candidate;
    }
  }
  file.Close();
  Refuse({"Error - Specified Database is not configured in Setwright."});
}

}  // namespace

std::string InDirectory(std::span<const std::uint8_t> record, Field directory,
                        std::string_view name) {
  return TrimText(FieldToText(record, directory)) + "\\" + std::string(name);
}

Configuration ReadConfiguration(RecordFile& file, const UploadRequest& request) {
  Configuration config;
  config.main = ReadFirstRecord<MainConfig>(file, "MAIN.CFG", "Error - MAIN.CFG is missing.");
  config.paths =
      ReadFirstRecord<SystemPaths>(file, "SYSPATHS.CFG", "Error - SYSPATHS.CFG is missing.");
  config.user = ReadFirstRecord<UserRecord>(
      file, InDirectory(config.paths.bytes, SystemPaths::kDataPath, "USERFILE.DAT"),
      "Error - USERFILE.DAT is missing.");

  config.fileSize = static_cast<std::int32_t>(
      ProbeOrRefuse(file, request.SourcePath, kDefaultRecordLength,
                    "Error - File: " + request.SourcePath + ", not found."));
  file.Close();

  config.database = FindDatabase(file, request);
  if (TrimText(FieldToText(config.database.bytes, DatabaseConfig::kFilePath)).empty())
    Refuse({"Error - Database has no path configured."});
  return config;
}

}  // namespace quillet
