/*
 * Takes a snapshot of the board's catalogued names and, on request, of the files in its file
 * directories, then answers whether an upload is already there. Reading fills one list of names
 * and one of files, both pointing back to their database by position, then indexes the names and
 * sorts the files by length. A lookup tries the name first and compares bytes only among files of
 * equal length. The wrapper at the end turns a failed read into a complaint and a decision on
 * whether the run ends.
 */
#include "intake/board_duplicates.h"

#include <algorithm>
#include <set>
#include <span>

#include "platform/ascii.h"
#include "platform/file_listing.h"
#include "platform/temporary_file.h"
#include "support/file_base.h"
#include "support/record_file.h"
#include "support/text_field.h"
#include "support/run_end.h"
#include "upload/catalogued_names.h"
#include "upload/diagnostics.h"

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
    const auto at = static_cast<std::uint32_t>(read.databases_.size());
    read.databases_.push_back({name, database});
    if (const auto catalogue = ReadOnlyFile::OpenIfThere(host, board.paths.CatalogueOf(name)))
      ForEachEntryRecord(*catalogue, catalogue->status().size, [&](std::span<const std::uint8_t> record) {
        std::string_view file = TrimmedView(FieldView(record, FileEntry::kFileName));
        // Whatever follows a NUL in the field is dropped: "GAME.ZIP", a NUL and leftover bytes
        // give "GAME.ZIP".
        file = file.substr(0, file.find('\0'));
        if (!file.empty()) read.named_.push_back({ascii::UpperCased(file), std::string(file), at});
      });
    const std::string directory = database.FileDirectory();
    if (!content || directory.empty()) continue;
    const std::string path = host.HostPathOf(directory);
    // Databases may share a directory; its files are listed once, under the first. Without a host
    // path the upper-cased DOS name serves as the key.
    if (!listed.insert(path.empty() ? ascii::UpperCased(directory) : path).second) continue;
    // A directory that cannot be listed holds nothing this run could name.
    auto entries = ListWithLengths(host, directory);
    if (!entries) continue;
    // Empty files are left out, since any two of them would match.
    for (DirectoryEntry& entry : *entries)
      if (entry.kind == EntryKind::kFile && entry.size > 0 && !IsDescriptionList(entry.name) &&
          !IsTemporaryFileName(std::string_view(entry.name)))
        read.files_.push_back({entry.size, at, std::move(entry.name)});
  }
  // The names are indexed once all are read: the index points into them.
  read.byName_ = NameIndex(read.named_.size());
  // From here on named_ must not grow: reallocation would move the keys the index points into.
  // Moving the whole object keeps the vector's buffer, so the index stays good.
  for (std::size_t i = 0; i < read.named_.size(); ++i) read.byName_.Insert(read.named_[i].key, i);
  // By length, each length's files in the order they were listed.
  std::stable_sort(read.files_.begin(), read.files_.end(),
                   [](const File& a, const File& b) { return a.size < b.size; });
  return read;
}

std::string BoardDuplicates::Of(Host& host, std::string_view baseName, std::string_view source,
                                std::uint64_t size, std::string_view own) const {
  if (const std::uint64_t* named = byName_.Find(ascii::UpperCased(baseName))) {
    const Named& entry = named_[*named];
    return databases_[entry.database].name + ":" + entry.file;
  }
  // With lengths 10, 20, 20, 30 and a size of 20, the range is the middle two. Without content
  // files_ is empty, and only names can match.
  const auto same = std::equal_range(files_.begin(), files_.end(), File{size, 0, {}},
                                     [](const File& a, const File& b) { return a.size < b.size; });
  for (auto file = same.first; file != same.second; ++file) {
    const Database& database = databases_[file->database];
    const std::string dosName = database.config.FileNamed(file->name);
    // The upload's own file is ruled out by name before any bytes are read, or it would match
    // itself.
    if (!ascii::EqualsIgnoringCase(dosName, own) && SameBytes(host, source, dosName))
      return database.name + ":" + file->name;
  }
  return {};
}

DuplicatesForRun ReadDuplicatesForRun(Host& host, DupesPolicy policy, bool content) {
  DuplicatesForRun read;
  if (policy == DupesPolicy::kAllow) return read;
  const bool skipping = policy == DupesPolicy::kSkip;
  try {
    read.duplicates = BoardDuplicates::Read(host, content);
  } catch (const RunRefusal& refusal) {
    // A refusal ends the run under either remaining policy, unlike the failure below.
    read.complaint = diagnostics::WithoutProgramName(refusal.diagnostic);
    read.endsRun = true;
  } catch (const RunFailure& failure) {
    const std::string reason =
        diagnostics::WithoutProgramName(diagnostics::Failure(failure.number, failure.detail, false));
    // Under kSkip the bare reason is said and the run ends; otherwise duplicates stays empty and
    // the run goes on.
    read.endsRun = skipping;
    read.complaint = skipping ? reason : "cannot look for duplicates, so none is said: " + reason;
  }
  return read;
}

}  // namespace quillet
