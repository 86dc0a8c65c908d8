/*
 * Lays out board records as byte vectors and stores them through a Host. The record makers touch
 * no files: each starts from a zeroed record and fills in the fields it is given. WriteBoard
 * combines them with the path and file helpers, making the directories before the files that go
 * into them. A host error becomes an exception at once, so a failure partway leaves what was
 * already written in place.
 */
#include "board/board_builder.h"

#include <stdexcept>

#include "support/text_field.h"
#include "support/records.h"

namespace quillet::board {
namespace {

// Fields that a record maker does not fill stay zero bytes, and the length always comes from the
// record type.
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

namespace {

// The host's own words win when it gives some; otherwise the message ends in the number, as in
// "cannot read MAIN.CFG (DOS error 53)".
[[noreturn]] void Fail(std::string_view what, std::string_view name, const HostError& error) {
  throw std::runtime_error("cannot " + std::string(what) + " " + std::string(name) +
                           (error.detail.empty() ? " (DOS error " + std::to_string(error.number) + ")"
                                                 : ": " + error.detail));
}

}  // namespace

// The name is simply appended, so with a root it must be relative. "C:\" and "DATA" give
// "C:\DATA", and "BOARD" and "DATA" give "BOARD\DATA".
std::string Below(std::string_view root, std::string_view name) {
  if (root.empty()) return std::string(name);
  const bool separated = root.back() == '\\' || root.back() == '/';
  return std::string(root) + (separated ? "" : "\\") + std::string(name);
}

void MakeDirectories(Host& host, std::string_view name) {
  // Runs one step past the last character so that the full name is made too. "FILES\GAMES" makes
  // "FILES" at 5 and "FILES\GAMES" at 11.
  for (std::size_t at = 0; at <= name.size(); ++at) {
    if (at < name.size() && name[at] != '\\' && name[at] != '/') continue;
    const std::string_view upTo = name.substr(0, at);
    // A root, or a drive, is there already.
    if (upTo.empty() || upTo.back() == ':' || upTo.back() == '\\' || upTo.back() == '/') continue;
    if (auto made = host.MakeDirectory(upTo); !made) Fail("make the directory", upTo, made.error());
  }
}

void WriteFile(Host& host, std::string_view name, const Bytes& bytes) {
  auto opened = host.Open(name, OpenKind::kRecords, Access::kWrite, Sharing::kNotGiven);
  if (!opened) Fail("write", name, opened.error());
  // Without the truncation, a longer old file would keep its tail behind the new bytes.
  Expected<void> written = host.Truncate(opened->id, 0);
  if (written) written = host.WriteAt(opened->id, 0, bytes);
  // Closes before either error is raised, so a failed write does not leave the file open. The
  // write's error is reported ahead of the close's.
  const auto closed = host.Close(opened->id);
  if (!written) Fail("write", name, written.error());
  if (!closed) Fail("write", name, closed.error());
}

Bytes ReadFile(Host& host, std::string_view name) {
  auto opened = host.OpenExisting(name);
  if (!opened) Fail("read", name, opened.error());
  Bytes bytes(static_cast<std::size_t>(opened->status.size));
  const auto got = host.ReadAt(opened->id, 0, bytes);
  (void)host.Close(opened->id);  // only read: a failing close loses nothing
  if (!got) Fail("read", name, got.error());
  // Drops the zero bytes left over when fewer were read than the size reported at opening.
  bytes.resize(*got);
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void WriteBoard(Host& host, std::string_view root, const BoardSpec& plan) {
  if (!root.empty()) MakeDirectories(host, root);
  MakeDirectories(host, Below(root, plan.dataPath));
  MakeDirectories(host, Below(root, plan.databasePath));
  WriteFile(host, Below(root, "MAIN.CFG"), MainConfigRecord(plan.timeZone));
  // The record keeps the paths as the plan gives them, without the root, so they stay relative to
  // the board's own directory.
  WriteFile(host, Below(root, "SYSPATHS.CFG"), SystemPathsRecord(plan.dataPath, plan.databasePath));
  WriteFile(host, Below(Below(root, plan.dataPath), "USERFILE.DAT"), UserRecordBytes(plan.userName));
  Bytes databases;
  // Records follow one another in the plan's order with nothing between them; a plan without
  // databases gives an empty DATABASE.CFG.
  for (const DatabaseSpec& database : plan.databases) {
    const Bytes record = DatabaseConfigRecord(database.name, database.filePath);
    databases.insert(databases.end(), record.begin(), record.end());
    MakeDirectories(host, Below(root, database.filePath));
  }
  WriteFile(host, Below(root, "DATABASE.CFG"), databases);
}

}  // namespace quillet::board
