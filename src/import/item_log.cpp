/*
 * Keeps a text log of outcomes, appended to through one file handle. Opening maps the path's
 * directory to a DOS name, checks the log's name against that directory and the board's files,
 * opens it, then checks the opened file itself. Only a file that passes both rounds has its handle
 * kept for appending, and the destructor closes it. A successful open therefore has to come before
 * the first append.
 */
#include "import/item_log.h"

#include <cstdio>
#include <span>

#include "import/import_target.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/host_path.h"
#include "support/run_end.h"
#include "support/text_field.h"

namespace quillet::importing {

ItemLog::~ItemLog() {
  if (file_ >= 0) (void)host_.Close(file_);
}

std::optional<HostError> ItemLog::Open(const std::string& path, Drives& drives, BoardFiles& files,
                                       const Configuration& config) {
  const auto opened = OpenFile(path, drives, files, config);
  if (!opened) return opened.error();
  file_ = *opened;
  return std::nullopt;
}

Expected<FileId> ItemLog::OpenFile(const std::string& path, Drives& drives, BoardFiles& files,
                                   const Configuration& config) {
  const auto refused = [](std::string why) {
    return HostError{dos_error::kPathFileAccessError, 0, std::move(why)};
  };
  const auto [directory, name] = SplitHostPath(path);
  const auto mapped = drives.Map(directory);
  if (!mapped) return mapped.error();
  if (!mapped->directory) return HostError{dos_error::kPathNotFound, 0, directory + " is no directory"};
  const auto entries = host_.ListDirectoryKinds(mapped->dosName);
  if (!entries) return entries.error();
  for (const DirectoryEntry& entry : *entries) {
    // An exact match does not end the loop, since a twin in another case may still follow: for
    // LOG.TXT, an entry log.txt is refused wherever the listing has it.
    if (entry.name == name) {
      if (entry.kind == EntryKind::kLink) return refused("it is a symbolic link");
    } else if (ascii::EqualsIgnoringCase(entry.name, name)) {
      return refused("its directory holds " + entry.name +
                     " too, which the name may reach as well; name a log no other file there "
                     "has in any case");
    }
  }
  // Directories are compared by identity, not spelling, so another path to the same place still
  // matches.
  const auto folder = host_.Identify(mapped->dosName);
  if (!folder) return folder.error();
  // The board's files by name first, so that none missing is made.
  std::vector<std::string> boardFiles = {"MAIN.CFG", "SYSPATHS.CFG", "DATABASE.CFG",
                                         config.paths.UserFile(), config.paths.SequenceFile(),
                                         config.paths.StatsFile()};
  try {
    {
      // Closed before the file directories are read: one board file is
      // open at a time.
      Probe probe = files.ProbeFile("DATABASE.CFG", DatabaseConfig::kLength);
      DatabaseConfig database;
      // Records count from 1, and the division drops a partial record at the end.
      for (std::uint32_t n = 1; n <= probe.length / DatabaseConfig::kLength; ++n) {
        probe.file.ReadRecord(n, database.bytes);
        const std::string named = TrimText(FieldView(database.bytes, DatabaseConfig::kDatabaseName));
        boardFiles.push_back(config.paths.CatalogueOf(named));
        boardFiles.push_back(config.paths.StoreOf(named));
      }
    }
    for (const std::string& file : boardFiles) {
      // Both halves must match: the same name in another directory passes. A directory that cannot
      // be identified is passed over.
      const auto holder = host_.Identify(DirectoryOfDosName(file));
      if (holder && holder->SameFileAs(*folder) && ascii::EqualsIgnoringCase(LastComponentOf(file), name))
        return refused("it is the board's " + file + ", which a line appended would tear");
    }
    for (const FileDirectory& area : FileDirectories(files))
      if (area.status.SameFileAs(*folder))
        return refused("it lies in the file directory of database " + area.database +
                       ", whose files are the board's");
  } catch (const RunFailure& failure) {
    return HostError{failure.number, 0, failure.detail};
  }
  // Opening waits for the checks by name because it may create the file; a name refused above
  // leaves none behind.
  const auto opened =
      host_.Open(mapped->dosName + name, OpenKind::kAppend, Access::kWrite, Sharing::kShared);
  if (!opened) return opened.error();
  std::string why;
  // These checks use the opened file's own status, which shows a hard link that comparing names
  // would miss.
  if (opened->status.ownedByAnother) {
    why = "another user owns it";
  } else {
    for (const std::string& file : boardFiles)
      if (const auto found = host_.Identify(file); found && found->SameFileAs(opened->status))
        why = "it is the board's " + file + " under another name, which a line appended would tear";
  }
  // With no reason against it, the id passes to the caller; otherwise it is closed here, as file_
  // never receives it.
  if (why.empty()) return opened->id;
  (void)host_.Close(opened->id);
  return refused(why);
}

bool ItemLog::Append(std::string_view database, std::string_view baseName, std::string_view outcome,
                     std::string_view source) {
  const LocalTime t = host_.Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string line = std::string(stamp) + "\t" + std::string(database) + "\t" + std::string(baseName) +
                     "\t" + std::string(outcome) + "\t" + std::string(source) + "\n";
  // A line feed inside a field would split the entry, so a source "A\nB" is logged as "A?B". The
  // closing newline is spared by its address, and the cast keeps bytes from 0x80 up from comparing
  // as negative where char is signed.
  for (char& b : line)
    if (static_cast<unsigned char>(b) < 0x20 && b != '\t' && &b != &line.back()) b = '?';
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  return static_cast<bool>(host_.Append(file_, bytes));
}

}  // namespace quillet::importing
