/*
 * Builds the text an import shows and writes it through the Host, results to the console and
 * complaints to the error stream. Printed and Complaint only build strings, so that a caller can
 * join several into one write; Print and Complain send theirs at once. Checked belongs after the
 * last console line, because it can only report a write that has already been refused.
 */
#include "import/import_output.h"

#include <chrono>

#include "intake/intake_run.h"

namespace quillet::importing {
namespace {

constexpr std::string_view kProgram = "quillet-import";

}  // namespace

std::string Printed(const std::string& line) {
  std::string shown;
  shown.reserve(line.size() + 1);
  for (const char c : line) {
    if (c == '\x1b')
      shown += "^[";
    else
      shown += c;
  }
  return shown += '\n';
}
void Print(Host& host, const std::string& line) { host.WriteConsole(Printed(line)); }
std::string Complaint(const std::string& line) {
  return std::string(kProgram) + ": " + line + "\n";
}
void Complain(Host& host, const std::string& line) { host.WriteError(Complaint(line)); }

std::string SummaryOf(const Tally& tally, bool dryRun) {
  std::string summary = std::to_string(tally.added) + (dryRun ? " to add" : " added");
  if (tally.faulty > 0)
    summary += " (" + std::to_string(tally.faulty) + " from a damaged or encrypted archive)";
  summary += ", " + std::to_string(tally.skipped) + " skipped";
  // The skips that are no trouble: a later run takes the files or has them.
  std::vector<std::string> harmless;
  // Both counts are already part of the skipped total, so they stand in brackets after it: 5
  // skipped, of them 3 imported and 1 unfinished, gives "5 skipped (3 already imported, 1 still
  // being written)".
  if (tally.alreadyImported > 0) harmless.push_back(std::to_string(tally.alreadyImported) + " already imported");
  if (tally.stillWritten > 0) harmless.push_back(std::to_string(tally.stillWritten) + " still being written");
  // The list holds two entries at most, so front and back cover it.
  if (!harmless.empty())
    summary += " (" + harmless.front() + (harmless.size() > 1 ? ", " + harmless.back() : "") + ")";
  summary += ", " + std::to_string(tally.failed) + " failed";
  if (tally.notTried > 0) summary += ", " + std::to_string(tally.notTried) + " not tried";
  return summary;
}

std::string ArchiveFaultNote(ArchiveFault fault) {
  switch (fault) {
    case ArchiveFault::kNone: return {};
    case ArchiveFault::kDamaged: return " (damaged archive)";
    case ArchiveFault::kEncrypted: return " (encrypted description)";
  }
  return {};
}

ImportProgress::ImportProgress(Host& host, std::size_t files, std::uint64_t bytes)
    : line_([&host](std::string_view text) { host.WriteError(text); }, host.ErrorsAreWatched(),
            std::chrono::milliseconds(0)),
      files_(files), bytes_(bytes) {}

// Takes what was finished since the last call, not running totals; the sums are kept here.
void ImportProgress::Advance(std::size_t files, std::uint64_t bytes) {
  filesDone_ += files;
  bytesDone_ += bytes;
  line_.ShowFiles(filesDone_, files_, bytesDone_, bytes_);
}

// Replaces any code, even success, once the console has failed. The complaint goes to the error
// stream, which is separate.
int Checked(Host& host, int code) {
  if (!host.ConsoleFailed()) return code;
  Complain(host, "cannot write standard output");
  return kImportFailed;
}

}  // namespace quillet::importing
