// The board's file bases read through the host: the configuration, each
// database's catalogue and store, for the tools that list and check them.
//
// Nothing here creates, writes or locks a file: the listing and the check
// read a board that keeps running. A file that is not there reads as
// absent; any other failure raises the host's error (RunFailure) at the
// caller's place, and a board without its configuration is refused
// (RunRefusal, Blame::kSetUp) with a line for standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "support/call_site.h"
#include "support/records.h"

namespace quillet {

// A file opened for reading only, closed when the handle goes: it was only
// read, so what its close reports does not matter.
class ReadOnlyFile {
 public:
  // Returns the open file, or nothing when `name` or its directory is not
  // there (53, 76); raises any other failure.
  static std::optional<ReadOnlyFile> OpenIfThere(Host& host, std::string_view name,
                                                 CallSite where = CallSite::current());
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The length and identity the open found.
  const FileStatus& status() const { return status_; }
  // Returns up to `length` bytes from `offset`, fewer where the file ends.
  std::string Read(std::uint64_t offset, std::size_t length,
                   CallSite where = CallSite::current()) const;

 private:
  ReadOnlyFile(Host& host, FileId id, FileStatus status)
      : host_(&host), id_(id), status_(status) {}
  Host* host_;
  FileId id_;
  FileStatus status_;
};

// The whole file `name` (the first `limit` bytes), or nothing when it is
// not there.
std::optional<std::string> ReadWholeFile(Host& host, std::string_view name, std::size_t limit,
                                         CallSite where = CallSite::current());

struct BoardBase {
  SystemPaths paths;
  std::vector<DatabaseConfig> databases;  // DATABASE.CFG's whole records, in order
};

// Reads SYSPATHS.CFG and DATABASE.CFG in the working directory. Refuses
// where either is missing or empty.
BoardBase ReadBoardBase(Host& host);

// The database's name without its padding, as its files are named.
std::string DatabaseNameOf(const DatabaseConfig& database);

// The databases `names` names (any case, in the order given, each once),
// or every database of the board (a name's first record) when none is
// named. Refuses a name the board does not have.
std::vector<DatabaseConfig> ChosenDatabases(const BoardBase& board,
                                            const std::vector<std::string>& names);

// Hands each whole entry of the first `upTo` bytes of `catalogue` to
// `each`, as its kLength bytes, in order, read a block at a time.
void ForEachEntryRecord(const ReadOnlyFile& catalogue, std::uint64_t upTo,
                        const std::function<void(std::span<const std::uint8_t>)>& each,
                        CallSite where = CallSite::current());

// Returns the whole entries of the first `upTo` bytes of `catalogue`.
std::vector<FileEntry> ReadEntries(const ReadOnlyFile& catalogue, std::uint64_t upTo,
                                   CallSite where = CallSite::current());

}  // namespace quillet
