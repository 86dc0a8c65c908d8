#include "tic/tic_tosser.h"

#include "intake/run_reasons.h"
#include "tic/tic_output.h"
#include "upload/configuration.h"

namespace quillet::tic_run {

int TicRun::Run(std::vector<Arrival> arrivals) {
  try {
    base_ = ReadBoardRecords(files_);
  } catch (const RunRefusal& refusal) {
    Complain(host_, Reason(refusal.diagnostic));
    return kImportUsage;
  } catch (const RunFailure& failure) {
    Complain(host_, FailureReason(failure));
    return kImportUsage;
  }
  if (!options_.scan.empty() && !options_.dryRun) {
    if (!host_.PassesFilesToPrograms()) {
      Complain(host_, "--scan is not supported on this system: the scanner could read the "
                      "copy only by a name, which another run could sweep away");
      return kImportUsage;
    }
    scanner_.emplace(host_, options_.scan, options_.scanSeconds);
  }
  if (options_.dupes != DupesPolicy::kAllow) {
    DuplicatesForRun read = ReadDuplicatesForRun(
        host_, options_.dupes == DupesPolicy::kSkip, options_.dupesContent);
    if (!read.complaint.empty()) Complain(host_, read.complaint);
    if (read.endsRun) return kImportUsage;
    duplicates_ = std::move(read.duplicates);
  }
  // Each file that passed is held open until it is placed: so many at
  // most, then those are catalogued before the next are checked.
  constexpr std::size_t kHeldAtOnce = 256;
  std::map<std::string, std::vector<Arrival*>> byDatabase;
  std::vector<std::string> order;
  std::size_t held = 0;
  const auto catalogueChecked = [&] {
    for (const std::string& database : order) {
      Catalogue(database, byDatabase[database]);
      for (Arrival* a : byDatabase[database]) a->held.reset();
    }
    byDatabase.clear();
    order.clear();
    held = 0;
  };
  for (Arrival& a : arrivals) {
    if (!Check(a)) {
      a.held.reset();
      continue;
    }
    if (!byDatabase.contains(a.database)) order.push_back(a.database);
    byDatabase[a.database].push_back(&a);
    if (++held == kHeldAtOnce) catalogueChecked();
  }
  catalogueChecked();
  Print(host_, std::to_string(tally_.added) + (options_.dryRun ? " to add, " : " added, ") +
                   std::to_string(tally_.skipped) + " skipped, " + std::to_string(tally_.failed) +
                   " failed");
  if (tally_.failed > 0) return kImportFailed;
  return tally_.skipped > 0 ? kImportSkipped : kImportDone;
}

std::string TicRun::DuplicateNote(const std::string& duplicate) {
  return duplicate.empty() ? std::string() : " (duplicate of " + duplicate + ")";
}

void TicRun::Replaces(const Arrival& a) {
  if (!a.tic.replaces.empty()) Print(host_, "replaces " + a.tic.replaces + ": not acted on");
}

void TicRun::Skip(const Arrival& a, const std::string& why) {
  ++tally_.skipped;
  Print(host_, "skipped " + a.ticHost + ": " + why);
}

void TicRun::Fail(const Arrival& a, const std::string& why) {
  ++tally_.failed;
  Print(host_, "failed " + a.ticHost + ": " + why);
}

}  // namespace quillet::tic_run
