// What the board holds already, for --dupes: every entry's name of every
// database and, where asked, every file of every file directory by its
// length. The import and quillet-tic say a duplicate alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/intake_run.h"
#include "platform/host.h"
#include "support/name_index.h"
#include "support/records.h"

namespace quillet {

// Whether `name` is a directory's description list (FILES.BBS,
// DESCRIPT.ION), which describes uploads and is none itself.
bool IsDescriptionList(std::string_view name);

// Read once per run, without the lock (it only informs), so that a batch
// beside a large board reads its catalogues once.
class BoardDuplicates {
 public:
  // Moved, never copied: the index points into the names it holds.
  BoardDuplicates() = default;
  BoardDuplicates(BoardDuplicates&&) = default;
  BoardDuplicates& operator=(BoardDuplicates&&) = default;
  BoardDuplicates(const BoardDuplicates&) = delete;
  BoardDuplicates& operator=(const BoardDuplicates&) = delete;

  // Raises what the host raises; refuses a board without its configuration.
  static BoardDuplicates Read(Host& host, bool content);

  // "UTILS:GAME.ZIP": the first entry of the board that names `baseName`;
  // else the first file of a file directory, other than `own`, that holds
  // the `size` bytes of the file `source` names (lengths first, then
  // bytes). Empty: none.
  std::string Of(Host& host, std::string_view baseName, std::string_view source,
                 std::uint64_t size, std::string_view own) const;

 private:
  struct Database {
    std::string name;
    DatabaseConfig config;
  };
  struct Named {
    std::string key;   // the catalogued name, upper-cased
    std::string file;  // as catalogued
    std::uint32_t database;
  };
  struct File {
    std::uint64_t size;
    std::uint32_t database;  // the first database with its file directory
    std::string name;        // as the file system spells it
  };
  std::vector<Database> databases_;
  std::vector<Named> named_;  // every entry of the board, in database and record order
  NameIndex byName_{0};       // upper-cased name: the first of named_ to give it
  std::vector<File> files_;   // by length
};

// What a run compares against under `policy`, read once for it (nothing
// where it allows every duplicate). A board that refuses ends the run; one
// that fails ends it only where a duplicate is to be skipped (a run that
// cannot tell must not go on), else the run goes on and says that no
// duplicate is said.
struct DuplicatesForRun {
  std::optional<BoardDuplicates> duplicates;
  std::string complaint;  // the line to say, without the program's name; empty for none
  bool endsRun = false;
};
DuplicatesForRun ReadDuplicatesForRun(Host& host, DupesPolicy policy, bool content);

}  // namespace quillet
