/*
 * Reads the board's configuration and catalogues through the host. Every file is opened as a
 * ReadOnlyFile, whose Read gathers the bytes for both whole-file and block reads. ReadBoardBase
 * cuts the configuration into records, and ChosenDatabases picks from those by name. Catalogue
 * entries are walked in blocks by ForEachEntryRecord, which ReadEntries uses to collect them
 * decoded. The host must outlive each open file, which keeps a pointer to it.
 */
#include "support/file_base.h"

#include <algorithm>
#include <span>
#include <utility>

#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "support/run_end.h"
#include "support/text_field.h"

namespace quillet {

std::optional<ReadOnlyFile> ReadOnlyFile::OpenIfThere(Host& host, std::string_view name,
                                                      CallSite where) {
  auto opened = host.OpenExisting(name);
  if (!opened) {
    const int number = opened.error().number;
    if (number == dos_error::kFileNotFound || number == dos_error::kPathNotFound)
      return std::nullopt;
    Raise(opened.error(), where);
  }
  return ReadOnlyFile(host, opened->id, opened->status);
}

// The source gives up its id for -1, so that its destructor does not close the handle the new
// object now owns.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : host_(other.host_), id_(std::exchange(other.id_, -1)), status_(other.status_) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (id_ >= 0) static_cast<void>(host_->Close(id_));
}

// ReadAt may return less than was asked, so the loop goes on from where the last read stopped
// until the length is reached or a read brings nothing. The string is then cut to what came, so
// callers must check its size.
std::string ReadOnlyFile::Read(std::uint64_t offset, std::size_t length, CallSite where) const {
  std::string bytes(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const auto span = std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + done, length - done);
    const std::size_t got = Check(host_->ReadAt(id_, offset + done, span), where);
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

std::optional<std::string> ReadWholeFile(Host& host, std::string_view name, std::size_t limit,
                                         CallSite where) {
  const auto file = ReadOnlyFile::OpenIfThere(host, name, where);
  if (!file) return std::nullopt;
  // The smaller value is taken in 64 bits before narrowing, so a huge size cannot lose its high
  // bits first. The size is the one found at the open: bytes added later are not read.
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(file->status().size, limit));
  return file->Read(0, length, where);
}

namespace {

// The longest DATABASE.CFG read: far more databases than any board has.
constexpr std::size_t kLongestDatabaseList = 16 << 20;

// Must not return: the caller dereferences the file's contents right after it.
void RefuseMissing(std::string_view name) {
  Refuse({}, Blame::kSetUp,
         std::string(name) + " is missing or empty: name the board's main directory with --board");
}

}  // namespace

BoardBase ReadBoardBase(Host& host) {
  BoardBase board;
  const auto paths = ReadWholeFile(host, "SYSPATHS.CFG", SystemPaths::kLength);
  if (!paths || paths->empty()) RefuseMissing("SYSPATHS.CFG");
  // The copy is bounded by both sizes, so a short file fills only the front of the record.
  std::copy_n(paths->begin(), std::min(paths->size(), board.paths.bytes.size()),
              board.paths.bytes.begin());
  const auto list = ReadWholeFile(host, "DATABASE.CFG", kLongestDatabaseList);
  if (!list || list->empty()) RefuseMissing("DATABASE.CFG");
  // Only whole records are taken: a file of two and a half records gives two databases, and the
  // rest is ignored.
  for (std::size_t at = 0; at + DatabaseConfig::kLength <= list->size();
       at += DatabaseConfig::kLength) {
    DatabaseConfig& database = board.databases.emplace_back();
    std::copy_n(list->begin() + static_cast<std::ptrdiff_t>(at), DatabaseConfig::kLength,
                database.bytes.begin());
  }
  return board;
}

std::string DatabaseNameOf(const DatabaseConfig& database) {
  return TrimText(FieldView(database.bytes, DatabaseConfig::kDatabaseName));
}

// Names compare without regard to case or padding. Asking for "utils", "GAMES", "Utils" gives
// UTILS, then GAMES: the order is that of the request, and the repeat is dropped.
std::vector<DatabaseConfig> ChosenDatabases(const BoardBase& board,
                                            const std::vector<std::string>& names) {
  std::vector<DatabaseConfig> chosen;
  const auto taken = [&](std::string_view name) {
    return std::any_of(chosen.begin(), chosen.end(), [&](const DatabaseConfig& database) {
      return ascii::EqualsIgnoringCase(DatabaseNameOf(database), name);
    });
  };
  // The pointer leads into the board's own list, which does not change here, so it stays good
  // while `chosen` grows.
  const auto first = [&](std::string_view name) -> const DatabaseConfig* {
    for (const DatabaseConfig& database : board.databases)
      if (ascii::EqualsIgnoringCase(DatabaseNameOf(database), name)) return &database;
    return nullptr;
  };
  if (names.empty()) {
    for (const DatabaseConfig& database : board.databases) {
      const std::string name = DatabaseNameOf(database);
      // Records with a blank name are passed over; of several with the same name, the first in the
      // file stands.
      if (!name.empty() && !taken(name)) chosen.push_back(database);
    }
    return chosen;
  }
  for (const std::string& name : names) {
    const DatabaseConfig* database = first(name);
    if (database == nullptr)
      Refuse({}, Blame::kSetUp, name + ": no database of that name in DATABASE.CFG");
    if (!taken(name)) chosen.push_back(*database);
  }
  return chosen;
}

// A part entry at the end of `upTo` is not counted. 2500 entries are read as blocks of 1024, 1024
// and 452. The span given to `each` points into the current block, so it must not be kept after
// the call returns.
void ForEachEntryRecord(const ReadOnlyFile& catalogue, std::uint64_t upTo,
                        const std::function<void(std::span<const std::uint8_t>)>& each,
                        CallSite where) {
  constexpr std::size_t kEntriesPerRead = 1024;
  const std::uint64_t count = upTo / FileEntry::kLength;
  for (std::uint64_t n = 0; n < count;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kEntriesPerRead, count - n));
    const std::string block = catalogue.Read(n * FileEntry::kLength, wanted * FileEntry::kLength, where);
    // Rounded down, so an entry cut off by the end of the file is never handed on.
    const std::size_t got = block.size() / FileEntry::kLength;
    for (std::size_t i = 0; i < got; ++i)
      each(std::span(reinterpret_cast<const std::uint8_t*>(block.data()) + i * FileEntry::kLength,
                     FileEntry::kLength));
    if (got < wanted) break;  // the file shrank meanwhile
    n += got;
  }
}

std::vector<FileEntry> ReadEntries(const ReadOnlyFile& catalogue, std::uint64_t upTo,
                                   CallSite where) {
  std::vector<FileEntry> entries;
  // Room is made for what `upTo` promises before anything is read; the result holds fewer entries
  // if the file ends sooner.
  entries.reserve(static_cast<std::size_t>(upTo / FileEntry::kLength));
  ForEachEntryRecord(
      catalogue, upTo,
      [&](std::span<const std::uint8_t> record) { entries.push_back(FileEntry::Decode(record)); },
      where);
  return entries;
}

}  // namespace quillet
