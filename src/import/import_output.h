// What quillet-import says: its lines on standard output, its complaints
// on standard error, the progress a person watches, the summary it ends
// with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "describe/archive_description.h"
#include "intake/run_reasons.h"
#include "platform/host.h"
#include "platform/progress_line.h"
#include "support/run_end.h"

namespace quillet::importing {

// What the program says before its host is made: kept, then written
// through the host.
struct Said {
  std::vector<std::string> output;
  std::vector<std::string> errors;
};

// A line for a terminal: an ESC from a name or a text is shown as "^[",
// never sent raw.
std::string Printed(const std::string& line);
void Print(Host& host, const std::string& line);
// The line with the program's name before it.
std::string Complaint(const std::string& line);
void Complain(Host& host, const std::string& line);

struct Tally {
  int added = 0, skipped = 0, failed = 0;
  int alreadyImported = 0;  // among the skipped: no trouble
  int stillWritten = 0;     // among the skipped: no trouble, a later run takes them
  int notTried = 0;         // found, but the import stopped before them
  int faulty = 0;           // among the added: from a damaged or encrypted archive
};

// The summary line both kinds of import end with.
std::string SummaryOf(const Tally& tally, bool dryRun);

// What a file's line says of its archive.
std::string ArchiveFaultNote(ArchiveFault fault);

// The import's progress on standard error, for a person at a terminal:
// files, bytes, rate and time left, drawn at once and cleared at the end.
// It counts a file once it is done, so that the rate is that of the bytes
// copied and the time left includes the file being copied.
class ImportProgress {
 public:
  ImportProgress(Host& host, std::size_t files, std::uint64_t bytes);

  // Clears the line, so that another line can be written in its place.
  void Clear() { line_.Clear(); }
  void Advance(std::size_t files, std::uint64_t bytes);

 private:
  ProgressLine line_;
  std::size_t files_;
  std::uint64_t bytes_;
  std::size_t filesDone_ = 0;
  std::uint64_t bytesDone_ = 0;
};

// The exit code, made a failure where standard output refused what the
// import wrote there: its lines are the import's result.
int Checked(Host& host, int code);

}  // namespace quillet::importing
