// A board whose file bases a test fills entry by entry: each entry's text
// appended to the store, the entry to the catalogue, its file (when asked)
// put in the database's file directory, all from the record layouts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/records.h"
#include "testing/test_board.h"

namespace quillet::testing {

struct BaseFile {
  std::string database;           // "GAMES"
  std::string name;               // "GAME.ZIP"
  std::string text;               // the long description as stored, CR LF
  std::optional<std::string> bytes = std::string("file bytes");  // none: no file on disk
  std::int32_t number = 1;        // the upload number
};

class FileBaseBoard : public TestBoard {
 public:
  using TestBoard::TestBoard;

  // Appends the entry and its text, puts its file; returns the entry.
  FileEntry Add(const BaseFile& file) const;
  // Appends a made entry as it is, and `text` to the store.
  void AddEntry(std::string_view database, const FileEntry& entry, std::string_view text = {}) const;
  // The entry Add would write for `file`, with its text at `offset`.
  static FileEntry EntryFor(const BaseFile& file, std::int32_t offset);
  void SetSequence(std::int32_t last) const;
  std::string StoreName(std::string_view database) const { return "DB\\" + std::string(database) + ".BIN"; }
  std::string CatalogueName(std::string_view database) const { return "DB\\" + std::string(database) + ".DAT"; }
};

}  // namespace quillet::testing
