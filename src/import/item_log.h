// quillet-import --log: a line per file's outcome, appended to the
// sysop's log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "intake/drives.h"
#include "platform/host.h"
#include "support/record_file.h"
#include "upload/configuration.h"

namespace quillet::importing {

class ItemLog {
 public:
  explicit ItemLog(Host& host) : host_(host) {}
  ~ItemLog();
  ItemLog(const ItemLog&) = delete;
  ItemLog& operator=(const ItemLog&) = delete;

  // Opens the log `path` (from where the program started) for appending,
  // creating it, through a drive named to its directory. The log is the
  // file of that very name and this user's own, and never a file of the
  // board, which a line appended would tear. Refuses with 75 and why: a
  // symbolic link; a name its directory also holds in another case (its
  // DOS name would reach either); a board file's name in the board file's
  // directory, or a file directory; then, by the open file, one another
  // user owns or that is a board file under another name.
  // Returns why it is not open, where it is not.
  std::optional<HostError> Open(const std::string& path, Drives& drives, BoardFiles& files,
                                const Configuration& config);
  bool isOpen() const { return file_ >= 0; }

  // One line per outcome, written whole by one append (O_APPEND), so that
  // runs sharing the log never mix their lines: the local time, the
  // database, the DOS name, the outcome, the source.
  // Returns whether the line was written.
  bool Append(std::string_view database, std::string_view baseName, std::string_view outcome,
              std::string_view source);

 private:
  Expected<FileId> OpenFile(const std::string& path, Drives& drives, BoardFiles& files,
                            const Configuration& config);

  Host& host_;
  FileId file_ = -1;  // open for appending
};

}  // namespace quillet::importing
