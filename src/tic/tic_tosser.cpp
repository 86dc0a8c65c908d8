/*
 * Takes the arrivals through the run: board records and lock first, then scanner and duplicates,
 * then the checks, with those that pass queued by database and catalogued in groups. A refusal in
 * that preparation ends the run before a TIC is touched. Skip and Fail print a line and count it
 * in tally_, which the summary and the exit code are drawn from.
 */
#include "tic/tic_tosser.h"

#include "intake/run_reasons.h"
#include "tic/tic_output.h"
#include "upload/configuration.h"
#include "upload/network_mount.h"

namespace quillet::tic_run {

int TicRun::Run(std::vector<Arrival> arrivals) {
  if (const std::string why = WhyNot([&] {
        base_ = ReadBoardRecords(files_);
        // A lock that keeps out only this machine's runs is refused before
        // any TIC is read, as the import refuses it.
        if (!options_.dryRun) RefuseLockThatStaysHere(host_, base_.paths.DataDirectory());
      });
      !why.empty()) {
    Complain(host_, why);
    return kImportUsage;
  }
  if (!options_.scan.empty() && !options_.dryRun) {
    const std::string wrong = StartScanner(host_, options_.scan, options_.scanSeconds, scanner_);
    if (!wrong.empty()) {
      Complain(host_, wrong);
      return kImportUsage;
    }
  }
  DuplicatesForRun read = ReadDuplicatesForRun(host_, options_.dupes, options_.dupesContent);
  if (!read.complaint.empty()) Complain(host_, read.complaint);
  if (read.endsRun) return kImportUsage;
  duplicates_ = std::move(read.duplicates);
  // Each file that passed is held open until it is placed: so many at
  // most, then those are catalogued before the next are checked.
  constexpr std::size_t kHeldAtOnce = 256;
  // These pointers aim into `arrivals`, which must not grow or be reordered while they are queued.
  std::map<std::string, std::vector<Arrival*>> byDatabase;
  // Databases are catalogued in the order their first passing arrival came, not in the map's name
  // order.
  std::vector<std::string> order;
  std::size_t held = 0;
  const auto catalogueChecked = [&] {
    for (const std::string& database : order) {
      Catalogue(database, byDatabase[database]);
      // Closing the files here is what lets the count of held files start again from 0.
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
    // With 600 passing arrivals this fires at 256 and 512; the call after the loop takes the last
    // 88.
    if (++held == kHeldAtOnce) catalogueChecked();
  }
  catalogueChecked();
  Print(host_, std::to_string(tally_.added) + (options_.dryRun ? " to add, " : " added, ") +
                   std::to_string(tally_.skipped) + " skipped, " + std::to_string(tally_.failed) +
                   " failed");
  // One failure outweighs any number of skips.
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
