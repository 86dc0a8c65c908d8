/*
 * Tells whether the board already holds a file by the same name or the same bytes. Read goes
 * through the databases once and fills an index by name and, if asked, one by length. Of answers
 * from these two and opens files only where the lengths agree; changes made after Read are not
 * seen.
 */
#include "import/board_duplicates.h"

#include <algorithm>
#include <set>
#include <span>

#include "platform/ascii.h"
#include "platform/temporary_file.h"
#include "support/file_base.h"
#include "support/record_file.h"
#include "support/text_field.h"
#include "upload/catalogued_names.h"

namespace quillet {

bool IsDescriptionList(std::string_view name) {
  return ascii::EqualsIgnoringCase(name, "FILES.BBS") ||
         ascii::EqualsIgnoringCase(name, "DESCRIPT.ION");
}

BoardDuplicates BoardDuplicates::Read(Host& host, bool content) {
  BoardDuplicates read;
  const BoardBase board = ReadBoardBase(host);
  std::set<std::string> listed;
  for (const DatabaseConfig& database : ChosenDatabases(board, {})) {
    const std::string name = DatabaseNameOf(database);
    if (const auto catalogue = ReadOnlyFile::OpenIfThere(host, board.paths.CatalogueOf(name)))
      ForEachEntryRecord(*catalogue, catalogue->status().size, [&](std::span<const std::uint8_t> record) {
        std::string file = TrimText(FieldView(record, FileEntry::kFileName));
        // Cuts the name at its first NUL; without one, find gives npos and min keeps the full
        // length.
        file.resize(std::min(file.size(), file.find('\0')));
        // try_emplace keeps the first label when several databases list the same name.
        if (!file.empty()) read.names_.try_emplace(ascii::UpperCased(file), name + ":" + file);
      });
    const std::string directory = database.FileDirectory();
    if (!content || directory.empty()) continue;
    const std::string path = host.HostPathOf(directory);
    // Databases that share a directory have it listed once, under the first one's name.
    if (!listed.insert(path.empty() ? ascii::UpperCased(directory) : path).second) continue;
    // A directory that cannot be listed holds nothing this run could name.
    const auto entries = host.ListDirectory(directory);
    if (!entries) continue;
    for (const DirectoryEntry& entry : *entries)
      if (entry.kind == EntryKind::kFile && entry.size > 0 && !IsDescriptionList(entry.name) &&
          !IsTemporaryFileName(std::string_view(entry.name)))
        read.byLength_[entry.size].push_back({name + ":" + entry.name, database.FileNamed(entry.name)});
  }
  return read;
}

std::string BoardDuplicates::Of(Host& host, std::string_view baseName, std::string_view source,
                                std::uint64_t size, std::string_view own) const {
  // A matching name answers at once, before any bytes are compared, and `own` has no say in it.
  if (const auto named = names_.find(ascii::UpperCased(baseName)); named != names_.end())
    return named->second;
  if (const auto same = byLength_.find(size); same != byLength_.end())
    for (const File& file : same->second)
      if (!ascii::EqualsIgnoringCase(file.dosName, own) && SameBytes(host, source, file.dosName))
        return file.label;
  return {};
}

}  // namespace quillet
