// The TICs that passed, their files catalogued a batch a database.
#include "tic/tic_tosser.h"

#include <algorithm>

#include "intake/run_reasons.h"
#include "platform/dos_error.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "tic/file_reads.h"
#include "tic/tic_output.h"
#include "upload/batch.h"
#include "upload/diagnostics.h"

namespace quillet::tic_run {

void TicRun::Catalogue(const std::string& database, const std::vector<Arrival*>& arrivals) {
  const Configuration& config = configs_[database];
  if (options_.dryRun) {
    for (const Arrival* a : arrivals) {
      ++tally_.added;
      Print(host_, "would add " + a->baseName + " \"" + TrimText(a->shortDescription) + "\"" +
                       DuplicateNote(a->duplicate));
      Replaces(*a);
    }
    return;
  }
  // A few scanned copies held at a time: each batch scans its own first.
  constexpr std::size_t kScannedAtOnce = 16;
  if (scanner_ && arrivals.size() > kScannedAtOnce) {
    for (std::size_t from = 0; from < arrivals.size(); from += kScannedAtOnce)
      Catalogue(database, std::vector<Arrival*>(
                              arrivals.begin() + static_cast<std::ptrdiff_t>(from),
                              arrivals.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(arrivals.size(), from + kScannedAtOnce))));
    return;
  }
  ScannedCopies copies;
  const std::vector<Arrival*> passed = Scanned(config, arrivals, copies);
  if (!passed.empty()) Place(config, passed, copies);
}

std::vector<Arrival*> TicRun::Scanned(const Configuration& config, const std::vector<Arrival*>& arrivals,
                                      ScannedCopies& copies) {
  std::vector<Arrival*> passed;
  for (Arrival* a : arrivals) {
    if (!scanner_ || a->adopt) {
      passed.push_back(a);
      continue;
    }
    ScanOutcome outcome = scanner_->Scan(a->fileName, config.database.FileDirectory(),
                                         host_.HostPathOf(a->fileName));
    for (const std::string& line : outcome.said) Complain(host_, line);
    switch (outcome.kind) {
      case ScanOutcome::kAccepted:
        copies.emplace(a, std::move(outcome.copy));
        passed.push_back(a);
        break;
      case ScanOutcome::kRefused: Bad(*a, outcome.reason); break;
      case ScanOutcome::kFailed: Fail(*a, outcome.reason); break;
    }
  }
  return passed;
}

void TicRun::Place(const Configuration& config, const std::vector<Arrival*>& passed,
                   const ScannedCopies& copies) {
  UploadBatch batch(files_, config, config.user.UserName(),
                    PlaceOptions{/*flushEach=*/false, /*placeholder=*/false});
  std::vector<Arrival*> placed;
  BoardIdentities board;
  const std::string unlocked = WhyNot([&] {
    if (const BoardLock& lock = batch.Lock(); !lock.held())
      Complain(host_, Reason(diagnostics::NotLocked(lock.whyNotHeld())));
    board = IdentifyBoard(files_, config);
  });
  if (!unlocked.empty()) {
    Complain(host_, unlocked);
    tally_.failed += static_cast<int>(passed.size());
    return;
  }
  for (Arrival* a : passed) {
    // Closed once placed: the move deletes its name after the batch.
    const std::unique_ptr<WatchedSource> held = std::move(a->held);
    if (a->adopt) {
      batch.Adopt(CatalogueItem{a->baseName, static_cast<std::int32_t>(a->size), a->shortDescription,
                                a->longDescription});
      placed.push_back(a);
      continue;
    }
    try {
      quillet::Check(host_.AdmitSource(a->fileName));
      // The file as its check opened it: the link is made only while the
      // name still holds that very file, else the copy reads the held one.
      const FileStatus& source = held->status();
      RefuseBoardFileAsSource(files_, a->fileName, source, board);
      const UploadItem item{UploadMode::kMove, a->fileName, a->baseName, a->shortDescription,
                            a->longDescription};
      const std::string destination = config.database.FileNamed(a->baseName);
      const auto copy = copies.find(a);
      batch.Place(
          item, source,
          [&] {
            HoldsWhatWasChecked(*held, a->size, destination);
            if (copy != copies.end()) copy->second->Matches(destination);
          },
          held->id());
      placed.push_back(a);
    } catch (const RunRefusal& refusal) {
      Fail(*a, Reason(refusal.diagnostic));
    } catch (const RunFailure& failure) {
      Fail(*a, FailureReason(failure));
    }
  }
  if (batch.empty()) return;
  std::int32_t first = 0;
  // The sources a move could not delete keep their TICs, so that the
  // next run sees them again.
  std::set<std::string> stays;
  try {
    first = batch.Commit([&](const UploadItem& item, const RunFailure& failure) {
      // The delivered file is catalogued, and the name no longer holds
      // it (another file was put there since it was checked, or none
      // is): its TIC is done, and what is there now is not touched.
      if (failure.number == dos_error::kFileNotFound) {
        Complain(host_, host_.HostPathOf(item.source) + " is catalogued as it was checked; " +
                            FailureReason(failure));
        return;
      }
      stays.insert(item.source);
      Complain(host_, host_.HostPathOf(item.source) + " is catalogued but stays: " +
                          FailureReason(failure));
    });
  } catch (const RunFailure& failure) {
    // The TICs stay where they are: the next run sees them again.
    // Catalogued or not, the TICs stay: a source the move did not get to
    // is still in the inbound, and the next run sees it there again.
    const bool catalogued = batch.catalogued();
    batch.Abandon();
    tally_.failed += static_cast<int>(placed.size());
    Complain(host_, FailureReason(failure) + (catalogued ? "; the batch is catalogued" : ""));
    return;
  }
  Delivered(placed, first, stays);
}

void TicRun::Delivered(const std::vector<Arrival*>& placed, std::int32_t first,
                       const std::set<std::string>& stays) {
  std::map<std::string, std::string> emptied;  // each inbound, and a TIC it lost
  for (std::size_t i = 0; i < placed.size(); ++i) {
    Arrival& a = *placed[i];
    ++tally_.added;
    Print(host_, "added " + a.baseName + " #" +
                     std::to_string(WrappingAdd(first, static_cast<std::int32_t>(i))) + " \"" +
                     TrimText(a.shortDescription) + "\"" + DuplicateNote(a.duplicate));
    Replaces(a);
    // Its file is catalogued: the TIC has done its work.
    if (stays.contains(a.fileName)) continue;
    if (a.adopt) {
      if (const auto deleted = host_.Delete(a.fileName); !deleted) {
        Complain(host_, host_.HostPathOf(a.fileName) + " is catalogued but stays: " +
                            HostReason(deleted.error()));
        continue;
      }
    }
    if (const auto deleted = host_.Delete(a.ticName); !deleted)
      Complain(host_, a.ticHost + " stays: " + HostReason(deleted.error()));
    else
      emptied.emplace(a.directory, a.ticName);
  }
  // The inbounds' deletions on disk, one flush a directory. One that is
  // lost to a power cut comes back as a TIC the next run finds done.
  for (const auto& [directory, name] : emptied) (void)host_.FlushDirectory(name);
}

void TicRun::HoldsWhatWasChecked(const WatchedSource& held, std::uint64_t size, const std::string& placed) {
  const FileStatus there = quillet::Check(host_.Identify(placed));
  if (there.SameFileAs(held.status()) || HoldsTheHeldBytes(host_, held.id(), size, placed)) return;
  Refuse({"replaced after it was checked"}, Blame::kThisFile,
         "what was copied into " + host_.HostPathOf(placed) +
             " is not the file that was checked: another was put under its name meanwhile");
}

}  // namespace quillet::tic_run
