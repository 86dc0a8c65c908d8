#include "import/importer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "describe/archive_description.h"
#include "describe/description.h"
#include "describe/description_text.h"
#include "import/import_output.h"
#include "import/import_target.h"
#include "import/file_directory_look.h"
#include "import/import_report.h"
#include "intake/board_duplicates.h"
#include "intake/settle.h"
#include "platform/temporary_file.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "upload/batch.h"
#include "upload/catalogue.h"
#include "upload/catalogued_names.h"
#include "upload/diagnostics.h"
#include "upload/network_mount.h"
#include "upload/placing.h"

namespace quillet::importing {
namespace {

using MoveLeft = FileDirectoryLook::MoveLeft;
using There = FileDirectoryLook::There;

class Importer {
 public:
  Importer(Host& host, Drives& drives, const ImportOptions& options, const BatchLimits& limits,
           bool externalInterpreter)
      : host_(host), drives_(drives), files_(host), options_(options), limits_(limits), lists_(host),
        externalInterpreter_(externalInterpreter) {
    host_.FlushEachPlacement(false);
  }

  int Run(std::vector<Candidate> candidates) {
    if (!options_.scan.empty() && !options_.dryRun) {
      const std::string wrong = StartScanner(host_, options_.scan, options_.scanSeconds, scanner_);
      if (!wrong.empty()) {
        Complain(host_, wrong);
        return kImportUsage;
      }
    }
    if (!ReadImportTarget(host_, files_, options_, config_, uploaderName_)) return kImportUsage;
    if (!options_.logFile.empty() && !options_.dryRun) {
      if (const auto wrong = report_.log().Open(options_.logFile, drives_, files_, config_)) {
        Complain(host_, "cannot open the log " + options_.logFile + ": " +
                            Reason(diagnostics::Failure(wrong->number, wrong->detail, false)));
        return kImportUsage;
      }
    }
    // A board whose lock would not keep other machines out is refused
    // before any file is placed.
    if (!options_.dryRun) {
      const std::string why =
          WhyNot([&] { RefuseLockThatStaysHere(host_, config_.paths.DataDirectory()); });
      if (!why.empty()) {
        Complain(host_, why);
        return kImportUsage;
      }
    }
    fallback_ = host_.BoardText(options_.description);
    try {
      PassOverFileDirectories(candidates);
    } catch (const RunFailure& failure) {
      Complain(host_, FailureReason(failure));
      return kImportUsage;
    }
    NameCandidates(host_, drives_, config_, options_.shortNames, externalInterpreter_, candidates);
    DuplicatesForRun read = ReadDuplicatesForRun(host_, options_.dupes, options_.dupesContent);
    if (!read.complaint.empty()) Complain(host_, read.complaint);
    if (read.endsRun) return kImportUsage;
    duplicates_ = std::move(read.duplicates);
    if (options_.dryRun) {
      DryRun(candidates);
      report_.WritePending();
    } else {
      std::uint64_t bytes = 0;
      for (const Candidate& c : candidates) bytes += c.size;
      ImportProgress bar(host_, candidates.size(), bytes);
      report_.ShowProgress(&bar);
      for (std::size_t next = 0; next < candidates.size() && !stopped_;) {
        // An interruption stops the import between batches, never inside one.
        if ((interruption_ = host_.InterruptionAsked()) != 0) {
          report_.tally().notTried += static_cast<int>(candidates.size() - next);
          break;
        }
        next = ImportBatch(candidates, next);
      }
      report_.ShowProgress(nullptr);
    }
    Print(host_, SummaryOf(report_.tally(), options_.dryRun));
    if (interruption_ != 0) {
      Complain(host_, "interrupted: stopped after the batch it was writing");
      return 128 + interruption_;
    }
    const Tally& tally = report_.tally();
    if (tally.failed > 0 || tally.notTried > 0) return kImportFailed;
    return tally.skipped > tally.alreadyImported + tally.stillWritten ? kImportSkipped : kImportDone;
  }

 private:
  // Skips every file that lies in a database's file directory: those are
  // the board's own, catalogued or not, and an import over the board's
  // tree must neither copy nor move them.
  void PassOverFileDirectories(std::vector<Candidate>& candidates) {
    const auto directories = FileDirectories(files_);
    // A second link into any of them is refused like one into the board's
    // own directories: its bytes are the board's.
    for (const FileDirectory& directory : directories)
      fileDirectories_.push_back(directory.name);
    std::map<std::string, std::string> verdicts;  // a host directory: why its files are skipped
    for (Candidate& c : candidates) {
      if (!c.skipped.empty() || !c.failed.empty()) continue;
      auto verdict = verdicts.find(*c.hostDirectory);
      if (verdict == verdicts.end()) {
        std::string why;
        std::optional<std::string> root;
        try {
          root = drives_.RootOf(*c.hostDirectory, false);
        } catch (const RunFailure&) {
          // Gone meanwhile: the file fails with its reason when it is tried.
        }
        if (const auto found = root ? host_.Identify(*root) : Expected<FileStatus>(HostError{}))
          for (const FileDirectory& directory : directories)
            if (directory.status.SameFileAs(*found)) {
              why = "it lies in the file directory of database " + directory.database +
                    ", whose files are the board's own";
              break;
            }
        verdict = verdicts.emplace(*c.hostDirectory, why).first;
      }
      c.skipped = verdict->second;
    }
  }


  struct Described {
    std::string shortDescription;
    std::string longDescription;
    std::string fault;  // " (damaged archive)", or empty
  };

  // `watched`, where given, is the file held open: the search reads it.
  Described Describe(const Candidate& c, const WatchedSource* watched = nullptr) {
    const FoundDescription found =
        watched != nullptr ? FindDescription(host_, watched->id(), watched->status().size,
                                             c.dosName, lists_, fallback_)
                           : FindDescription(host_, c.dosName, lists_, fallback_);
    for (std::string& note : lists_.TakeNotes()) report_.SayError(std::move(note));
    // The default is the board's text already, the same for every file it
    // describes: composed once. A file's own may be UTF-8.
    if (found.source == DescriptionSource::kDefault) {
      if (!composedDefault_) {
        const FileDescription text = Compose(found.text, FileEntry::kShortDescription.width);
        composedDefault_.emplace(text.shortDescription, LongDescriptionOf(text.longLines));
      }
      return Described{composedDefault_->first, composedDefault_->second,
                       ArchiveFaultNote(found.archiveFault)};
    }
    const FileDescription text =
        Compose(host_.BoardTextOfFile(found.text), FileEntry::kShortDescription.width);
    return Described{text.shortDescription, LongDescriptionOf(text.longLines),
                     ArchiveFaultNote(found.archiveFault)};
  }
  // The default description as it is stored: (short, long).
  std::optional<std::pair<std::string, std::string>> composedDefault_;

  void DryRun(std::vector<Candidate>& candidates) {
    std::optional<CataloguedNames> names;
    for (Candidate& c : candidates) {
      if (!c.failed.empty()) {
        report_.Fail(c, c.failed);
        continue;
      }
      if (!c.skipped.empty()) {
        report_.Skip(c, c.skipped);
        continue;
      }
      There there = There::kOther;
      try {
        NameCandidate(host_, drives_, c, false);
        if (options_.settleSeconds > 0 && StillBeingWritten(Check(host_.Identify(c.dosName)))) {
          report_.StillWritten(c);
          continue;
        }
        if (options_.testArchives) {
          if (const ArchiveTest test = TestArchive(host_, c.dosName); !test.passed) {
            report_.Skip(c, test.reason);
            continue;
          }
        }
        there = look_.Look(c, names);
      } catch (const RunFailure& failure) {
        report_.Fail(c, FailureReason(failure));
        continue;
      }
      switch (there) {
        case There::kImported: report_.AlreadyImported(c); continue;
        case There::kOther:
          report_.Skip(c, config_.database.FileNamed(c.baseName) + " is already in the database");
          continue;
        case There::kFree:
        case There::kUncatalogued: break;
      }
      std::string duplicate;
      try {
        duplicate = DuplicateOf(c);
      } catch (const RunFailure& failure) {
        report_.Fail(c, FailureReason(failure));
        continue;
      }
      if (!duplicate.empty() && options_.dupes == ImportOptions::Dupes::kSkip) {
        report_.Skip(c, "duplicate of " + duplicate);
        continue;
      }
      ++report_.tally().added;
      const Described described = Describe(c);
      if (!described.fault.empty()) ++report_.tally().faulty;
      report_.Say("would add " + report_.Shown(c.baseName) + " \"" + report_.Shown(described.shortDescription) + "\"" +
          described.fault +
          (there == There::kUncatalogued ? " (placed already, not copied again)" : "") +
          DuplicateNote(duplicate));
    }
  }

  // Whether --settle holds the file back: its status changed too recently
  // (a copy keeps the original's modification time, not its change time).
  bool StillBeingWritten(const FileStatus& file) {
    if (options_.settleSeconds <= 0) return false;
    return StillSettling(host_.NowNanoseconds(), file.changedNanoseconds, options_.settleSeconds);
  }

  // Writes one batch under the lock, then, the lock released, its lines
  // and the progress. Returns where the next batch starts.
  std::size_t ImportBatch(std::vector<Candidate>& candidates, std::size_t first) {
    if (scanner_ && !ScanAhead(candidates, first)) return first;
    std::uint64_t bytes = 0;
    const std::size_t next = WriteBatch(candidates, first, bytes);
    drives_.Release();
    scanned_.erase(scanned_.begin(), scanned_.lower_bound(next));
    if (stopped_) report_.tally().notTried += static_cast<int>(candidates.size() - next);
    report_.WritePending();
    report_.Advance(next - first, bytes);
    return next;
  }

  // A file placed in the batch being written, for its line once the batch
  // is catalogued.
  struct Placed {
    const Candidate* candidate;
    std::string shortDescription;
    bool inPlace;       // catalogued where a stopped run had placed it
    std::string fault;  // its archive's, said on its line
    std::string duplicate = {};  // what the board holds of it already
  };

  // The batch being written under the lock.
  struct OpenBatch {
    OpenBatch(BoardFiles& files, const Configuration& config, const std::string& uploaderName)
        : upload(files, config, uploaderName, PlaceOptions{/*flushEach=*/false, /*placeholder=*/false}) {}

    UploadBatch upload;
    std::vector<Placed> placed;
    std::uint64_t bytes = 0;  // of the files placed
    std::uint64_t tried = 0;  // of the files gone through
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    BoardIdentities board;
    BoardIdentities boardOnly;  // the board's files and directories, no second links
    // Read under the lock, when a file is found placed already.
    std::optional<CataloguedNames> names;
    bool flushBegun = false;
  };

  // Whether TryAdd's file went into the batch, or was skipped or failed
  // (kNext), or waits for the next batch (kFull).
  enum class Step { kNext, kFull };

  // Places files from `next` on under the lock until the batch is full,
  // catalogues them as one, and returns where the next batch starts;
  // `tried` gets the bytes of the files it went through.
  std::size_t WriteBatch(std::vector<Candidate>& candidates, std::size_t next,
                         std::uint64_t& tried) {
    OpenBatch writing(files_, config_, uploaderName_);
    look_.Forget();
    if (!LockBatch(writing)) {
      if (!stopped_) return next;
      report_.tally().failed += static_cast<int>(candidates.size() - next);
      return candidates.size();
    }
    for (; next < candidates.size(); ++next)
      if (TryAdd(writing, candidates[next], next) == Step::kFull) break;
    tried = writing.tried;
    if (!writing.upload.empty()) CommitBatch(writing);
    return next;
  }

  // Takes the lock for `writing` and reads the board under it. False where
  // the batch writes nothing: an interruption came while the lock was
  // taken, or the board refused or failed, which stops the import.
  bool LockBatch(OpenBatch& writing) {
    try {
      const BoardLock& lock = writing.upload.Lock();
      // An interruption that came while the lock was taken stops the import
      // here, with nothing of this batch written.
      if (host_.InterruptionAsked() != 0) return false;
      if (!lock.held()) report_.SayError(Reason(diagnostics::NotLocked(lock.whyNotHeld())));
      // Said once a run, not once a batch.
      if (const std::string caution = lock.caution(); !caution.empty() && !cautioned_) {
        report_.SayError(Reason(diagnostics::LockCaution(caution)));
        cautioned_ = true;
      }
      writing.board = IdentifyBoard(files_, config_);
      writing.boardOnly.files = writing.board.files;
      writing.boardOnly.directories = writing.board.directories;
      writing.board.linkedInto.insert(writing.board.linkedInto.end(), fileDirectories_.begin(),
                                   fileDirectories_.end());
      return true;
    } catch (const RunRefusal& refusal) {
      Complain(host_, Reason(refusal.diagnostic));
    } catch (const RunFailure& failure) {
      report_.SayError(FailureReason(failure));
    }
    stopped_ = true;
    return false;
  }

  // One step of the batch: the candidate at `index` named by a drive the
  // batch holds, then said as skipped or failed, or added.
  Step TryAdd(OpenBatch& writing, Candidate& c, std::size_t index) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - writing.started).count();
    if (!writing.upload.empty() && (writing.upload.size() >= limits_.files ||
                                 writing.bytes + c.size > limits_.bytes || elapsed >= limits_.seconds))
      return Step::kFull;
    if (scanner_ && !scanLooked_.contains(index)) return Step::kFull;  // its scan comes before the next batch
    if (c.skipped.empty() && c.failed.empty()) {
      // Its drive stays until the batch is catalogued: a moved source is
      // deleted by that name.
      try {
        if (!NameCandidate(host_, drives_, c, true)) {
          if (!writing.upload.empty()) return Step::kFull;  // every drive is the batch's
          drives_.Release();         // held only by files not placed
          NameCandidate(host_, drives_, c, true);
        }
      } catch (const RunFailure& failure) {
        writing.tried += c.size;
        report_.Fail(c, FailureReason(failure));
        return Step::kNext;
      }
    }
    writing.tried += c.size;
    if (!c.failed.empty()) {
      report_.Fail(c, c.failed);
      return Step::kNext;
    }
    if (!c.skipped.empty()) {
      report_.Skip(c, c.skipped);
      return Step::kNext;
    }
    try {
      return Add(writing, c, index);
    } catch (const RunRefusal& refusal) {
      if (refusal.blame == Blame::kThisFile)
        report_.Skip(c, Reason(refusal.diagnostic));
      else
        report_.Fail(c, Reason(refusal.diagnostic));
    } catch (const RunFailure& failure) {
      report_.Fail(c, FailureReason(failure));
    }
    return Step::kNext;
  }

  // Looks at the named candidate `c` and places it in the batch, or says
  // why not. Raises what the steps raise.
  Step Add(OpenBatch& writing, Candidate& c, std::size_t index) {
    // Held open from here to its copy: each step reads the file this
    // open found, and none looks at its name again.
    const WatchedSource watched = WatchUploadSource(files_, c.dosName);
    const FileStatus& source = watched.status();
    const bool measured = c.size == source.size;
    c.size = source.size;
    // A length first told now may not fit the batch.
    if (!measured && !writing.upload.empty() && writing.bytes + c.size > limits_.bytes) return Step::kFull;
    if (StillBeingWritten(source)) {
      report_.StillWritten(c);
      return Step::kNext;
    }
    if (options_.testArchives) {
      if (const ArchiveTest test = TestArchive(host_, c.dosName); !test.passed) {
        report_.Skip(c, test.reason);
        return Step::kNext;
      }
    }
    // A second link that a stopped move left is the move's own work,
    // taken up where it stopped: the placed file is catalogued where
    // it lies (the source's link goes once the entry is written), a
    // catalogued one's source link goes now, and a temporary's bytes
    // are placed anew. It is still no board file, nor in the board's
    // directories; every other second link is refused.
    const MoveLeft left =
        options_.move ? look_.LeftByMove(c, source, writing.names) : MoveLeft::kNothing;
    RefuseBoardFileAsSource(files_, c.dosName, source,
                            left == MoveLeft::kNothing ? writing.board : writing.boardOnly);
    const There there = look_.Look(c, writing.names);
    if (there == There::kImported) {
      if (left == MoveLeft::kCatalogued) {
        DeleteSource(files_, c.dosName, source);
        report_.AlreadyImported(c, "; the move that placed it had left its source, which is removed now");
      } else {
        report_.AlreadyImported(c);
      }
      return Step::kNext;
    }
    const std::string duplicate = DuplicateOf(c);
    if (!duplicate.empty() && options_.dupes == ImportOptions::Dupes::kSkip) {
      report_.Skip(c, "duplicate of " + duplicate);
      return Step::kNext;
    }
    const Described described = Describe(c, &watched);
    const UploadItem item{options_.move ? UploadMode::kMove : UploadMode::kCopy, c.dosName,
                          c.baseName, described.shortDescription, described.longDescription};
    const bool inPlace = there == There::kUncatalogued && source.size <= kLongestBoardFile;
    if (inPlace)
      writing.upload.CatalogueInPlace(item, source, static_cast<std::int32_t>(source.size));
    else if (scanner_ && !PlaceScanned(writing.upload, c, item, source, index))
      return Step::kNext;
    else if (!scanner_)
      writing.upload.Place(item, source, {}, watched.id());
    writing.placed.push_back(Placed{&c, described.shortDescription, inPlace, described.fault, duplicate});
    writing.bytes += source.size;
    // Half full: the volume begins to take the copies made so far while
    // the rest are placed, so that the batch's flush waits for less.
    if (!writing.flushBegun && (2 * writing.upload.size() >= limits_.files || 2 * writing.bytes >= limits_.bytes)) {
      writing.flushBegun = true;
      (void)host_.StartFlushingVolumeOf(config_.database.FileNamed(c.baseName));
    }
    return Step::kNext;
  }

  // Catalogues the batch and says each file's line; a board file that
  // refuses a write takes the whole batch back and ends the import.
  void CommitBatch(OpenBatch& writing) {
    const std::vector<Placed>& placed = writing.placed;
    try {
      const std::int32_t first =
          writing.upload.Commit([&](const UploadItem& item, const RunFailure& failure) {
            const auto stays = std::find_if(placed.begin(), placed.end(), [&](const Placed& p) {
              return p.candidate->dosName == item.source;
            });
            report_.SayError((stays == placed.end() ? item.source : stays->candidate->hostPath) +
                     " is catalogued but stays: " + FailureReason(failure));
          });
      for (std::size_t i = 0; i < placed.size(); ++i) {
        ++report_.tally().added;
        if (!placed[i].fault.empty()) ++report_.tally().faulty;
        report_.Log(*placed[i].candidate, "added #" + std::to_string(WrappingAdd(first, static_cast<std::int32_t>(i))));
        report_.Say("added " + report_.Shown(placed[i].candidate->baseName) + " #" +
            std::to_string(WrappingAdd(first, static_cast<std::int32_t>(i))) + " \"" +
            report_.Shown(TrimText(placed[i].shortDescription)) + "\"" + placed[i].fault +
            (placed[i].inPlace ? " (placed already, not copied again)" : "") +
            DuplicateNote(placed[i].duplicate));
      }
    } catch (const RunFailure& failure) {
      // A board file refused a write: the whole batch is taken back, and
      // the import ends.
      const bool catalogued = writing.upload.catalogued();
      writing.upload.Abandon();
      if (!catalogued) report_.tally().failed += static_cast<int>(placed.size());
      report_.SayError(FailureReason(failure) + (catalogued ? "; the batch is catalogued" : ""));
      stopped_ = true;
    }
  }

  // What the board holds already of `c`, as its line says it: "UTILS:GAME.ZIP",
  // or empty.
  std::string DuplicateOf(const Candidate& c) {
    if (!duplicates_) return {};
    return duplicates_->Of(host_, c.baseName, c.dosName, c.size, config_.database.FileNamed(c.baseName));
  }
  static std::string DuplicateNote(const std::string& duplicate) {
    return duplicate.empty() ? std::string() : " (duplicate of " + duplicate + ")";
  }

  // Scans, under no lock, the files from `first` on that the next batch
  // may place, as many as it may hold (kScannedAhead copies at most, and
  // `first` always): a refused file is skipped, one whose scan failed
  // fails. A file still being written, or whose bytes the file directory
  // holds already, is not scanned. Returns false when an interruption came
  // before `first` was scanned.
  bool ScanAhead(std::vector<Candidate>& candidates, std::size_t first) {
    constexpr std::size_t kScannedAhead = 16;
    std::uint64_t bytes = 0;
    std::size_t files = 0;
    for (std::size_t i = first; i < candidates.size() && scanned_.size() < kScannedAhead &&
                                files < limits_.files && (files == 0 || bytes + candidates[i].size <= limits_.bytes);
         ++i) {
      Candidate& c = candidates[i];
      if (scanLooked_.contains(i)) continue;
      if (host_.InterruptionAsked() != 0) return i > first;
      scanLooked_.insert(i);
      if (!c.skipped.empty() || !c.failed.empty()) continue;
      ++files;
      bytes += c.size;
      try {
        NameCandidate(host_, drives_, c, false);
        if (StillBeingWritten(Check(host_.Identify(c.dosName))) ||
            ComparePlaced(host_, config_, c.dosName, c.baseName) == PlacedCopy::kSame) {
          unscanned_.insert(i);
          continue;
        }
      } catch (const RunFailure&) {
        continue;  // said when the batch tries it
      }
      ScanOutcome outcome = scanner_->Scan(c.dosName, config_.database.FileDirectory(), c.hostPath);
      for (std::string& line : outcome.said) report_.SayError(std::move(line));
      switch (outcome.kind) {
        case ScanOutcome::kAccepted: scanned_.emplace(i, std::move(outcome.copy)); break;
        case ScanOutcome::kRefused: c.skipped = outcome.reason; break;
        case ScanOutcome::kFailed: c.failed = outcome.reason; break;
      }
    }
    report_.WritePending();
    return true;
  }

  // Places `item`, the candidate at `index`, where its scanned copy holds
  // the bytes placed; a file not scanned is skipped. Returns whether it
  // was placed; raises what placing raises.
  bool PlaceScanned(UploadBatch& batch, const Candidate& c, const UploadItem& item,
                    const FileStatus& source, std::size_t index) {
    const auto copy = scanned_.find(index);
    if (copy == scanned_.end()) {
      // It was still being written, or on the board already, when the
      // scans were made; the next run scans it.
      if (unscanned_.contains(index))
        report_.StillWritten(c);
      else
        report_.Skip(c, "not scanned");
      return false;
    }
    batch.Place(item, source,
                [&] { copy->second->Matches(config_.database.FileNamed(item.baseName)); });
    return true;
  }

  std::optional<Scanner> scanner_;
  std::map<std::size_t, std::unique_ptr<ScannedCopy>> scanned_;  // by the candidate's index
  std::set<std::size_t> scanLooked_;  // the candidates ScanAhead went through
  std::set<std::size_t> unscanned_;   // looked at and not scanned
  std::optional<BoardDuplicates> duplicates_;
  Host& host_;
  Drives& drives_;
  BoardFiles files_;
  const ImportOptions& options_;
  BatchLimits limits_;
  ImportReport report_{host_, options_};
  Configuration config_;
  FileDirectoryLook look_{host_, files_, config_};
  std::string uploaderName_;
  std::string fallback_;
  DescriptionLists lists_;
  bool externalInterpreter_;  // COMSPEC names the interpreter that copies
  bool stopped_ = false;
  bool cautioned_ = false;  // the lock file's caution is said
  std::vector<std::string> fileDirectories_;  // every database's, by its DOS name
  int interruption_ = 0;  // the interruption that stopped the import
};

}  // namespace

int ImportCandidates(Host& host, Drives& drives, const ImportOptions& options, const BatchLimits& limits,
                     bool externalInterpreter, std::vector<Candidate> candidates) {
  Importer importer(host, drives, options, limits, externalInterpreter);
  return importer.Run(std::move(candidates));
}

}  // namespace quillet::importing
