#include "board/board_builder.h"

#include <fstream>
#include <stdexcept>

#include "support/text_field.h"
#include "support/records.h"

namespace quillet::board {
namespace {

template <typename RecordType>
Bytes Blank() {
  return Bytes(RecordType::kLength, 0);
}

void PutText(Bytes& record, Field field, std::string_view text) {
  TextToField(text, record, field);
}

}  // namespace

Bytes MainConfigRecord(std::string_view timeZone) {
  Bytes record = Blank<MainConfig>();
  PutText(record, MainConfig::kTimeZone, timeZone);
  return record;
}

Bytes SystemPathsRecord(std::string_view dataPath, std::string_view databasePath) {
  Bytes record = Blank<SystemPaths>();
  PutText(record, SystemPaths::kDataPath, dataPath);
  PutText(record, SystemPaths::kDatabasePath, databasePath);
  return record;
}

Bytes UserRecordBytes(std::string_view userName) {
  Bytes record = Blank<UserRecord>();
  PutText(record, UserRecord::kUserName, userName);
  return record;
}

Bytes DatabaseConfigRecord(std::string_view name, std::string_view filePath) {
  Bytes record = Blank<DatabaseConfig>();
  PutText(record, DatabaseConfig::kDatabaseName, name);
  PutText(record, DatabaseConfig::kFilePath, filePath);
  return record;
}

Bytes SequenceRecord(std::int32_t lastNumber) {
  Bytes record = Blank<UploadSequence>();
  PutInt32(lastNumber, record, UploadSequence::kLastNumber);
  return record;
}

Bytes StatsRecord(std::int32_t uploadsA, std::int32_t uploadsB) {
  Bytes record = Blank<SystemStats>();
  PutInt32(uploadsA, record, SystemStats::kUploadCounterAt52);
  PutInt32(uploadsB, record, SystemStats::kUploadCounterAt56);
  return record;
}

std::filesystem::path HostPath(const std::filesystem::path& root, std::string_view dosName) {
  std::filesystem::path path = root;
  std::string component;
  for (const char c : dosName) {
    if (c == '\\' || c == '/') {
      if (!component.empty()) path /= component;
      component.clear();
    } else {
      component += c;
    }
  }
  if (!component.empty()) path /= component;
  return path;
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // One sized read: a stream iterator costs a call per byte.
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void WriteBoard(const std::filesystem::path& root, const BoardSpec& plan) {
  std::filesystem::create_directories(HostPath(root, plan.dataPath));
  std::filesystem::create_directories(HostPath(root, plan.databasePath));
  WriteBytes(root / "MAIN.CFG", MainConfigRecord(plan.timeZone));
  WriteBytes(root / "SYSPATHS.CFG", SystemPathsRecord(plan.dataPath, plan.databasePath));
  WriteBytes(HostPath(root, plan.dataPath) / "USERFILE.DAT", UserRecordBytes(plan.userName));
  Bytes databases;
  for (const DatabaseSpec& database : plan.databases) {
    const Bytes record = DatabaseConfigRecord(database.name, database.filePath);
    databases.insert(databases.end(), record.begin(), record.end());
    std::filesystem::create_directories(HostPath(root, database.filePath));
  }
  WriteBytes(root / "DATABASE.CFG", databases);
}

}  // namespace quillet::board
