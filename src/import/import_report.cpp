/*
 * Turns each file's outcome into a count, a queued line and a log entry. AlreadyImported and
 * StillWritten raise their own count and then go through Skip, so such a file is counted in
 * skipped as well.
 */
#include "import/import_report.h"

namespace quillet::importing {

std::string ImportReport::Shown(std::string_view board) const {
  return options_.raw ? std::string(board) : host_.ShownText(board);
}

void ImportReport::WritePending() {
  if (bar_ && !pending_.empty()) bar_->Clear();
  std::string run;
  bool runIsError = false;
  // Writes the lines gathered so far for one stream. Two console lines, an error and another
  // console line thus take three writes, in that order.
  const auto flush = [&] {
    if (run.empty()) return;
    if (runIsError)
      host_.WriteError(run);
    else
      host_.WriteConsole(run);
    run.clear();
  };
  for (const auto& [error, line] : pending_) {
    // If the very first line is an error, the run is still empty and this flush does nothing.
    if (error != runIsError) flush();
    runIsError = error;
    run += error ? Complaint(line) : Printed(line);
  }
  flush();
  pending_.clear();
}

void ImportReport::Skip(const Candidate& c, const std::string& why) {
  ++tally_.skipped;
  Say("skipped " + c.hostPath + ": " + why);
  Log(c, "skipped: " + why);
}

void ImportReport::AlreadyImported(const Candidate& c, const std::string& note) {
  ++tally_.alreadyImported;
  Skip(c, "already imported as " + c.baseName + note);
}

void ImportReport::StillWritten(const Candidate& c) {
  ++tally_.stillWritten;
  Skip(c, "still being written");
}

void ImportReport::Fail(const Candidate& c, const std::string& why) {
  ++tally_.failed;
  Say("failed " + c.hostPath + ": " + why);
  Log(c, "failed: " + why);
}

void ImportReport::Log(const Candidate& c, const std::string& outcome) {
  if (!log_.isOpen() || options_.dryRun) return;
  // Append comes first in the condition, so later outcomes are still tried after a failure; only
  // the complaint is limited to one.
  if (!log_.Append(options_.database, c.baseName, outcome, c.hostPath) && !logFailed_) {
    logFailed_ = true;
    SayError("cannot write the log " + options_.logFile);
  }
}

}  // namespace quillet::importing
