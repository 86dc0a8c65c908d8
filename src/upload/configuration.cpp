#include "upload/configuration.h"

#include <algorithm>
#include <vector>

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
  // Records are read in order, a block at a time; the first match wins and
  // an incomplete tail is never looked at.
  constexpr std::uint32_t kRecordsPerRead = 512;
  std::vector<std::uint8_t> block(std::size_t{kRecordsPerRead} * DatabaseConfig::kLength);
  for (std::uint32_t n = 1; n <= records;) {
    const std::uint32_t wanted = std::min(kRecordsPerRead, records - n + 1);
    const auto read = std::span(block).first(std::size_t{wanted} * DatabaseConfig::kLength);
    const std::size_t got = file.ReadRecords(n, read);
    if (got == 0) break;  // the file shrank meanwhile: what is gone reads as zeros
    for (std::size_t i = 0; i < got; ++i) {
      const auto record = read.subspan(i * DatabaseConfig::kLength, DatabaseConfig::kLength);
      if (TrimmedView(FieldView(record, DatabaseConfig::kDatabaseName)) != request.DatabaseName)
        continue;
      file.Close();
      DatabaseConfig found;
      std::copy(record.begin(), record.end(), found.bytes.begin());
      return found;
    }
    n += static_cast<std::uint32_t>(got);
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
