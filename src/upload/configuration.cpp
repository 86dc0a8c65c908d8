#include "upload/configuration.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "upload/diagnostics.h"

namespace quillet {
namespace {

// What a missing file ends the run with: its message, whom it blames, and
// what the sysop should check.
struct Missing {
  std::string message;
  Blame blame = Blame::kSetUp;
  std::string_view whatToCheck = "run quillet in the board's main directory";
};

// Probes `name` and returns it open with its length. A missing or empty
// file ends the run with its message, after deleting the empty file the
// open created (that file and no other), so that no probe leaves a file
// behind.
Probe ProbeOrRefuse(BoardFiles& files, std::string_view name, std::uint32_t recordLength,
                    const Missing& missing, CallSite where) {
  Probe probe = files.ProbeFile(name, recordLength, where);
  if (probe.length > 0) return probe;
  const bool created = probe.file.created();
  const FileStatus made = probe.file.status();
  probe.file.Close(where);
  // Only the very file the probe made goes: where the name leads elsewhere
  // by now, what it leads to stays.
  if (created) {
    if (auto removed = files.host().RemovePlaced(name, made);
        !removed && removed.error().number != dos_error::kFileNotFound)
      Raise(removed.error(), where);
  }
  files.host().EndIfInterrupted();
  const std::string hostPath = files.host().HostPathOf(name);
  Refuse({missing.message}, missing.blame,
         missing.blame == Blame::kThisFile
             ? diagnostics::MissingSource(name, hostPath)
             : diagnostics::MissingBoardFile(name, hostPath, missing.whatToCheck));
}

template <typename RecordType>
RecordType ReadFirstRecord(BoardFiles& files, std::string_view name, const Missing& missing,
                           CallSite where = CallSite::current()) {
  RecordType record;
  Probe probe = ProbeOrRefuse(files, name, RecordType::kLength, missing, where);
  probe.file.ReadRecord(1, record.bytes, where);
  return record;
}

FileStatus ProbeSource(BoardFiles& files, std::string_view sourcePath) {
  Probe probe = ProbeOrRefuse(
      files, sourcePath, kDefaultRecordLength,
      Missing{"Error - File: " + std::string(sourcePath) + ", not found.", Blame::kThisFile},
      CallSite::current());
  return probe.file.status();
}

// How many of the board's database names a diagnostic lists.
constexpr std::size_t kNamesListed = 36;

DatabaseConfig DatabaseNamed(BoardFiles& files, std::string_view databaseName) {
  Probe probe = ProbeOrRefuse(files, "DATABASE.CFG", DatabaseConfig::kLength,
                              Missing{"Error - DATABASE.CFG is missing."}, CallSite::current());
  const std::uint32_t records = probe.length / DatabaseConfig::kLength;
  // Records are read in order, a block at a time; the first match wins and
  // an incomplete tail is never looked at.
  constexpr std::uint32_t kRecordsPerRead = 512;
  std::vector<std::uint8_t> block(std::size_t{kRecordsPerRead} * DatabaseConfig::kLength);
  std::vector<std::string> known;
  for (std::uint32_t n = 1; n <= records;) {
    const std::uint32_t wanted = std::min(kRecordsPerRead, records - n + 1);
    const auto read = std::span(block).first(std::size_t{wanted} * DatabaseConfig::kLength);
    const std::size_t got = probe.file.ReadRecords(n, read);
    if (got == 0) break;  // the file shrank meanwhile: what is gone reads as zeros
    for (std::size_t i = 0; i < got; ++i) {
      const auto record = read.subspan(i * DatabaseConfig::kLength, DatabaseConfig::kLength);
      const std::string_view name = TrimmedView(FieldView(record, DatabaseConfig::kDatabaseName));
      // The first names are kept to tell a sysop who mistyped what exists.
      if (known.size() < kNamesListed) known.emplace_back(name);
      if (name != databaseName) continue;
      DatabaseConfig found;
      std::copy(record.begin(), record.end(), found.bytes.begin());
      return found;
    }
    n += static_cast<std::uint32_t>(got);
  }
  probe.file.Close();
  Refuse({"Error - Specified Database is not configured in Setwright."}, Blame::kSetUp,
         diagnostics::UnknownDatabase(databaseName, known, records));
}


}  // namespace

namespace {

// A file that is not there cannot be the source; any other failure to look
// ends the run, since the source cannot then be told apart.
std::optional<FileStatus> Identified(Host& host, const std::string& name) {
  auto found = host.Identify(name);
  if (found) return *found;
  if (found.error().number == dos_error::kFileNotFound) return std::nullopt;
  Raise(found.error());
}

// The regular files of the directories of `board.linkedInto`, looked up
// once. A name the host cannot take, or a file gone meanwhile, is none of
// the board's files; any other failure to look ends the run, since the
// source cannot then be told apart.
const std::vector<std::pair<std::string, FileStatus>>& FilesLinkedInto(
    Host& host, const BoardIdentities& board) {
  if (board.filesLinkedInto) return *board.filesLinkedInto;
  std::vector<std::pair<std::string, FileStatus>> found;
  for (const std::string& directory : board.linkedInto) {
    for (const DirectoryEntry& entry : Check(host.ListDirectory(directory))) {
      if (entry.kind != EntryKind::kFile) continue;
      const std::string name =
          directory.ends_with('\\') ? directory + entry.name : directory + "\\" + entry.name;
      auto file = host.Identify(name);
      if (file) {
        found.emplace_back(name, *file);
      } else if (file.error().number != dos_error::kFileNotFound &&
                 file.error().number != dos_error::kBadFileName) {
        Raise(file.error());
      }
    }
  }
  board.filesLinkedInto = std::move(found);
  return *board.filesLinkedInto;
}

}  // namespace

BoardIdentities IdentifyBoard(BoardFiles& files, const Configuration& config) {
  const std::string_view databaseName = config.databaseName;
  Host& host = files.host();
  const SystemPaths& paths = config.paths;
  BoardIdentities board;
  for (const std::string& name :
       {std::string("MAIN.CFG"), std::string("SYSPATHS.CFG"), std::string("DATABASE.CFG"),
        paths.UserFile(), paths.SequenceFile(), paths.StatsFile(), paths.CatalogueOf(databaseName),
        paths.StoreOf(databaseName)})
    if (const auto file = Identified(host, name)) board.files.emplace_back(name, *file);
  for (const std::string& name :
       {paths.DataDirectory(), paths.DatabaseDirectory()})
    if (const auto directory = Identified(host, name)) board.directories.emplace_back(name, *directory);
  board.linkedInto = {paths.DataDirectory(), paths.DatabaseDirectory()};
  return board;
}

void RefuseBoardFileAsSource(BoardFiles& files, std::string_view sourcePath,
                             const FileStatus& source, const BoardIdentities& board) {
  for (const auto& [name, file] : board.files)
    if (file.SameFileAs(source))
      Raise(HostError{dos_error::kPathFileAccessError, 0,
                      std::string(sourcePath) + " is the board's own " + name +
                          ", which is never uploaded"});
  // A file with one link has no other name, in the board or elsewhere.
  if (source.links > 1) {
    for (const auto& [name, file] : FilesLinkedInto(files.host(), board))
      if (file.SameFileAs(source))
        Raise(HostError{dos_error::kPathFileAccessError, 0,
                        std::string(sourcePath) + " is a second link to the board's " + name +
                            ", which is never uploaded"});
  }
  const std::string directoryName = DirectoryOfDosName(sourcePath);
  auto known = board.sourceDirectories.find(directoryName);
  if (known == board.sourceDirectories.end())
    known = board.sourceDirectories
                .emplace(directoryName, Identified(files.host(), directoryName))
                .first;
  const std::optional<FileStatus>& directory = known->second;
  if (!directory) return;
  for (const auto& [name, boardDirectory] : board.directories)
    if (boardDirectory.SameFileAs(*directory))
      Raise(HostError{dos_error::kPathFileAccessError, 0,
                      std::string(sourcePath) + " lies in the board's directory " + name +
                          ", where only the board's own files belong; nothing there is uploaded"});
}

Configuration ReadBoardRecords(BoardFiles& files) {
  // Between the probes nothing is pending that an interruption would have
  // to undo, so the run may end there.
  Host& host = files.host();
  Configuration config;
  config.main =
      ReadFirstRecord<MainConfig>(files, "MAIN.CFG", Missing{"Error - MAIN.CFG is missing."});
  host.EndIfInterrupted();
  config.paths = ReadFirstRecord<SystemPaths>(files, "SYSPATHS.CFG",
                                              Missing{"Error - SYSPATHS.CFG is missing."});
  host.EndIfInterrupted();
  config.user = ReadFirstRecord<UserRecord>(
      files, config.paths.UserFile(),
      Missing{"Error - USERFILE.DAT is missing.", Blame::kSetUp,
              "check the data directory in SYSPATHS.CFG"});
  host.EndIfInterrupted();
  return config;
}

void FindDatabase(BoardFiles& files, std::string_view databaseName, Configuration& config) {
  config.database = DatabaseNamed(files, databaseName);
  config.databaseName = std::string(databaseName);
  files.host().EndIfInterrupted();
  if (config.database.FileDirectory().empty())
    Refuse({"Error - Database has no path configured."}, Blame::kSetUp,
           diagnostics::NoFileDirectory(databaseName));
}

FileStatus ProbeUploadSource(BoardFiles& files, std::string_view sourcePath) {
  // A source outside the upload directories is never opened, nor created.
  Check(files.host().AdmitSource(sourcePath));
  const FileStatus source = ProbeSource(files, sourcePath);
  files.host().EndIfInterrupted();
  return source;
}

WatchedSource WatchUploadSource(BoardFiles& files, std::string_view sourcePath) {
  Host& host = files.host();
  Check(host.AdmitSource(sourcePath));
  auto opened = host.OpenToWatch(sourcePath);
  if (!opened && opened.error().number != dos_error::kFileNotFound) Raise(opened.error());
  std::optional<WatchedSource> source;
  if (opened) source.emplace(host, *opened);
  if (!source || source->status().size == 0) {
    source.reset();
    host.EndIfInterrupted();
    Refuse({"Error - File: " + std::string(sourcePath) + ", not found."}, Blame::kThisFile,
           diagnostics::MissingSource(sourcePath, host.HostPathOf(sourcePath)));
  }
  if (source->status().size > kLongestBoardFile)
    Raise(TooLongForTheBoard(sourcePath, source->status().size));
  host.EndIfInterrupted();
  return std::move(*source);
}

}  // namespace quillet
