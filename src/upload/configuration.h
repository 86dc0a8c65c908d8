// Reading the board's configuration and finding the database.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/record_file.h"
#include "support/records.h"

namespace quillet {

// The board as one database's uploads need it.
struct Configuration {
  MainConfig main;
  SystemPaths paths;
  UserRecord user;            // the first user, credited with the uploads
  DatabaseConfig database;    // the first record whose name matches
  std::string databaseName;   // as given, which <DATABASE>.DAT and .BIN are named by
};

// Reads MAIN.CFG, SYSPATHS.CFG and the first record of USERFILE.DAT, in
// that order. Writes nothing and leaves no file behind. Refuses with the
// first check's message that fails; raises the file layer's errors (76
// for a missing directory), each at a place of its own.
Configuration ReadBoardRecords(BoardFiles& files);

// Finds `databaseName` in DATABASE.CFG for `config`, the same way.
void FindDatabase(BoardFiles& files, std::string_view databaseName, Configuration& config);

// Admits and probes one source; returns it as the probe found it (its
// size is > 0), or refuses with "Error - File: NAME, not found.".
FileStatus ProbeUploadSource(BoardFiles& files, std::string_view sourcePath);

// The source of an upload held open from its first look to its copy, so
// that every step reads the very file that look found; closed when it
// goes out of scope.
class WatchedSource {
 public:
  WatchedSource(Host& host, const OpenedFile& opened) : host_(&host), opened_(opened) {}
  WatchedSource(WatchedSource&& other) noexcept
      : host_(other.host_), opened_(std::exchange(other.opened_, OpenedFile{})) {}
  WatchedSource& operator=(WatchedSource&&) = delete;
  WatchedSource(const WatchedSource&) = delete;
  WatchedSource& operator=(const WatchedSource&) = delete;
  ~WatchedSource() {
    // Only read: a close has nothing to report.
    if (opened_.id >= 0) (void)host_->Close(opened_.id);
  }
  FileId id() const { return opened_.id; }
  // The file as its open found it.
  const FileStatus& status() const { return opened_.status; }

 private:
  Host* host_;
  OpenedFile opened_;
};

// Admits one source and opens it to watch it (nothing is created); refuses
// as ProbeUploadSource does a source that is missing or empty.
WatchedSource WatchUploadSource(BoardFiles& files, std::string_view sourcePath);

// The board's files and its two directories, as files, for sources to be
// held against.
struct BoardIdentities {
  std::vector<std::pair<std::string, FileStatus>> files;
  std::vector<std::pair<std::string, FileStatus>> directories;
  // Directories any of whose files a source with a second link must not
  // be (the data and the database directory; a caller may add more), and
  // their files once a source first needed the look.
  std::vector<std::string> linkedInto;
  mutable std::optional<std::vector<std::pair<std::string, FileStatus>>> filesLinkedInto;
  // The directories sources were found in, by their DOS names, as they
  // were looked at once for the batch these identities serve.
  mutable std::map<std::string, std::optional<FileStatus>, std::less<>> sourceDirectories;
};
BoardIdentities IdentifyBoard(BoardFiles& files, const Configuration& config);

// Raises 75 when the source `sourcePath`, found as `source`, is one of the
// board's own files (compared as files, whatever the name that reaches
// them), is, through a second link, any file of a directory of
// `board.linkedInto`, or lies directly in the data or the database
// directory, where only the board's files belong: an upload must never
// move the board's own files away.
void RefuseBoardFileAsSource(BoardFiles& files, std::string_view sourcePath,
                             const FileStatus& source, const BoardIdentities& board);

}  // namespace quillet
