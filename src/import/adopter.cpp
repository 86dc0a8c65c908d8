/*
 * Catalogues files that already lie in a database's file directory, without moving them. Run reads
 * the target, which fills config_, then has Collect build one ordered list in which unfit files
 * carry their reason. AdoptBatch works through that list in slices: it reads the descriptions
 * first, then hands the slice to AdoptFiles. Outcomes go to tally_, which decides the exit code,
 * and to lines_, which Run prints after each batch.
 */
#include "import/adopter.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <tuple>

#include "describe/archive_description.h"
#include "describe/description.h"
#include "describe/description_text.h"
#include "import/candidates.h"
#include "import/import_output.h"
#include "import/import_target.h"
#include "intake/board_duplicates.h"
#include "intake/drives.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/temporary_file.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "upload/adopt.h"
#include "upload/catalogue.h"
#include "upload/catalogued_names.h"
#include "upload/diagnostics.h"
#include "upload/placing.h"

namespace quillet::importing {
namespace {

// Serves a single run: tally_, stopped_ and interruption_ are not reset, so a second Run on the
// same object would add to the first one's counts.
class Adopter {
 public:
  Adopter(Host& host, const HostOptions& hostOptions, const ImportOptions& options,
          const BatchLimits& limits)
      : host_(host), hostOptions_(hostOptions), files_(host), options_(options), limits_(limits),
        lists_(host) {}

  int Run() {
    if (!ReadImportTarget(host_, files_, options_, config_, uploaderName_)) return kImportUsage;
    fallback_ = host_.BoardText(options_.description);
    std::vector<Found> found;
    // Nothing has been written yet, so a failure while collecting ends the run like a wrong
    // command line.
    try {
      if (!Collect(found)) return kImportUsage;
    } catch (const RunFailure& failure) {
      Complain(host_, FailureReason(failure));
      return kImportUsage;
    }
    // The loop has no step of its own: AdoptBatch returns the index it stopped at, and it takes at
    // least one file before a limit can end it, so the loop always advances.
    for (std::size_t next = 0; next < found.size() && !stopped_;) {
      // An interruption stops the adoption between batches, never inside one.
      if ((interruption_ = host_.InterruptionAsked()) != 0) {
        // Counts the whole rest of the list, including files Collect has already marked as
        // skipped.
        tally_.notTried += static_cast<int>(found.size() - next);
        break;
      }
      next = AdoptBatch(found, next);
      for (const std::string& line : lines_) Print(host_, line);
      lines_.clear();
    }
    Print(host_, SummaryOf(tally_, options_.dryRun));
    // Tested before failures, so an interrupted run reports the interruption even when files
    // failed. An interruption that comes during the last batch is not seen, as the loop does not
    // ask again, and the usual codes apply.
    if (interruption_ != 0) {
      Complain(host_, "interrupted: stopped after the batch it was writing");
      // The shell's convention for a run ended by a signal: signal 2 gives 130.
      return 128 + interruption_;
    }
    if (tally_.failed > 0 || tally_.notTried > 0) return kImportFailed;
    // AlreadyCatalogued counts in both tallies, so the difference is the files skipped for another
    // reason. With 3 skipped and 3 already catalogued the run is done; with 3 and 2 it reports a
    // skip.
    return tally_.skipped > tally_.alreadyImported ? kImportSkipped : kImportDone;
  }

 private:
  // A file of the file directory to adopt, or the reason it is not.
  struct Found {
    std::string name;      // as the file system spells it
    std::string hostPath;  // for the sysop's eyes
    // Empty for a file that may be adopted; otherwise AdoptBatch reports this reason and does not
    // look for a description.
    std::string skipped;
    // Kept apart from `skipped` because such a file must also count as already imported, which
    // leaves the exit code at done.
    bool alreadyCatalogued = false;
  };

  std::string DirectoryName() const { return config_.database.FileDirectory(); }

  // The files each PATH names (default: every file of the file directory),
  // in name order, with the names the catalogue holds passed over where a
  // directory was listed. Refuses (false, said on standard error) a PATH
  // that is not the file directory nor a file in it. Raises what the host
  // raises.
  bool Collect(std::vector<Found>& found) {
    const std::string directory = DirectoryName();
    if (directory.empty()) {
      Complain(host_, "database " + options_.database + " names no file directory");
      return false;
    }
    // Each PATH is compared with this identity rather than by its text, so another spelling of the
    // directory matches too.
    const FileStatus fileDirectory = Check(host_.Identify(directory));
    const std::string shownDirectory = host_.HostPathOf(directory);
    std::vector<std::pair<std::string, bool>> names;  // (name, listed with its directory)
    bool whole = options_.paths.empty();
    Drives drives(host_, hostOptions_);
    for (const std::string& path : options_.paths) {
      const auto mapped = drives.Map(path);
      // Only a missing file gets this message. Any other mapping error is carried into `there`
      // below and ends in the refusal for lying outside the directory.
      if (!mapped && mapped.error().number == dos_error::kFileNotFound) {
        Complain(host_, path + ": no such file or directory");
        return false;
      }
      // The drive's root names the directory that holds the file: "Y:\GAME.ZIP" splits into "Y:\",
      // which is identified here, and "GAME.ZIP", which is kept as the name below.
      const std::string root = mapped ? mapped->dosName.substr(0, 3) : std::string();
      const auto there = mapped ? host_.Identify(root) : Expected<FileStatus>(mapped.error());
      if (!there || !there->SameFileAs(fileDirectory)) {
        Complain(host_, path + " is not in the file directory of database " + options_.database +
                            " (" + shownDirectory + "); --adopt takes only the files that lie there");
        return false;
      }
      // One directory among the PATHs brings in the full listing; files named beside it stay in
      // `names` and are merged by the sort and `seen`.
      if (mapped->directory) whole = true;
      else names.emplace_back(mapped->dosName.substr(3), false);
    }
    if (whole)
      for (const DirectoryEntry& entry : Check(host_.ListDirectory(directory)))
        if (entry.kind == EntryKind::kFile) names.emplace_back(entry.name, true);
    // In the order the board's listings show names; a name on the command
    // line before the same name listed.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
      // False sorts before true, so of ("GAME.ZIP", false) and ("GAME.ZIP", true) the one from the
      // command line comes first, and `seen` drops the other.
      return std::tuple(ascii::UpperCased(a.first), a.first, a.second) <
             std::tuple(ascii::UpperCased(b.first), b.first, b.second);
    });
    const CataloguedNames catalogued = CataloguedNames::Read(files_, config_);
    const BoardIdentities board = IdentifyBoard(files_, config_);
    std::set<std::string> seen;  // named on the command line and listed too: once, as named
    for (const auto& [name, listed] : names) {
      if (!seen.insert(name).second) continue;
      // Passed over without a line or a count, even when named on the command line.
      if (IsDescriptionList(name) || IsTemporaryFileName(std::string_view(name))) continue;
      const bool named = catalogued.Contains(name);
      // A catalogued file found by listing is the normal case and stays silent; one the user named
      // gets an answer through alreadyCatalogued.
      if (named && listed) continue;  // the catalogue's own
      Found& file = found.emplace_back();
      file.name = name;
      file.hostPath = host_.HostPathOf(config_.database.FileNamed(name));
      if (file.hostPath.empty()) file.hostPath = config_.database.FileNamed(name);
      if (named) {
        file.alreadyCatalogued = true;
      } else if (!IsDosComponent(name) || !IsValidShortFileName(ascii::UpperCased(name))) {
        file.skipped = "not a DOS 8.3 name (--adopt renames nothing)";
      } else {
        // Unlike the checks above, a failure here concerns one file: it becomes that file's reason
        // and the others go on.
        try {
          const std::string dosName = config_.database.FileNamed(name);
          RefuseBoardFileAsSource(files_, dosName, Check(host_.Identify(dosName)), board);
        } catch (const RunFailure& failure) {
          file.skipped = FailureReason(failure);
        }
      }
    }
    return true;
  }

  void Skip(const Found& file, const std::string& why) {
    ++tally_.skipped;
    lines_.push_back("skipped " + file.hostPath + ": " + why);
  }
  // Raises two counters, since Skip adds to `skipped` as well; Run relies on that when it
  // subtracts them.
  void AlreadyCatalogued(const Found& file) {
    ++tally_.alreadyImported;
    Skip(file, "already catalogued as " + ascii::UpperCased(file.name));
  }

  std::string Shown(std::string_view board) {
    return options_.raw ? std::string(board) : host_.ShownText(board);
  }

  // Describes files from `next` on until the batch is full, then adopts
  // them under one hold of the lock. Returns where the next batch starts.
  std::size_t AdoptBatch(const std::vector<Found>& found, std::size_t next) {
    // Runs parallel to `items`: index i means the same file in both, and in the verdicts. Skipped
    // files are in neither, so i is no index into `found`. The pointer holds because `found` does
    // not change while batches run.
    struct Chosen {
      const Found* file;
      std::string fault;
    };
    std::vector<AdoptItem> items;
    std::vector<Chosen> chosen;
    const auto started = std::chrono::steady_clock::now();
    for (; next < found.size(); ++next) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // The first file is taken whatever the limits say. With a limit of 2 files and A skipped,
      // then B, C and D, the loop takes B and C, stops at D and returns 3. The time is looked at
      // between files, so one slow archive can overrun it.
      if (!items.empty() && (items.size() >= limits_.files || elapsed >= limits_.seconds)) break;
      const Found& file = found[next];
      if (file.alreadyCatalogued) {
        AlreadyCatalogued(file);
        continue;
      }
      if (!file.skipped.empty()) {
        Skip(file, file.skipped);
        continue;
      }
      const FoundDescription description =
          FindDescription(host_, config_.database.FileNamed(file.name), lists_, fallback_);
      for (std::string& note : lists_.TakeNotes()) Complain(host_, note);
      // The default text was already turned into board text in Run; converting it again could
      // change its characters.
      const std::string text = description.source == DescriptionSource::kDefault
                                   ? description.text
                                   : host_.BoardTextOfFile(description.text);
      const FileDescription composed = Compose(text, FileEntry::kShortDescription.width);
      items.push_back(AdoptItem{ascii::UpperCased(file.name), composed.shortDescription,
                                LongDescriptionOf(composed.longLines)});
      chosen.push_back(Chosen{&file, ArchiveFaultNote(description.archiveFault)});
    }
    // Reached only at the end of the list, when the files left were all skipped; AdoptFiles is
    // then not called for nothing.
    if (items.empty()) return next;
    // A dry run ends before AdoptFiles, so its verdicts play no part in these lines; the number 0
    // makes Added say "would add".
    if (options_.dryRun) {
      for (std::size_t i = 0; i < items.size(); ++i) Added(items[i], 0, chosen[i].fault);
      return next;
    }
    try {
      const Adopted adopted = AdoptFiles(files_, config_, uploaderName_, items);
      if (!adopted.notLocked.empty()) Complain(host_, Reason(diagnostics::NotLocked(adopted.notLocked)));
      // Moves on only for adopted files. With a first number of 120 and the verdicts adopted,
      // empty, adopted, the lines show #120 and #121.
      std::int32_t number = adopted.firstNumber;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const Found& file = *chosen[i].file;
        switch (adopted.verdicts[i]) {
          case AdoptVerdict::kAdopted:
            Added(items[i], number, chosen[i].fault);
            number = WrappingAdd(number, 1);
            break;
          case AdoptVerdict::kCatalogued: AlreadyCatalogued(file); break;
          case AdoptVerdict::kNotThere: Skip(file, "no longer in the file directory"); break;
          case AdoptVerdict::kEmpty: Skip(file, "it is empty, which the board takes for a missing file"); break;
          case AdoptVerdict::kTooLong: Skip(file, "longer than the board's lengths can hold (2 GiB)"); break;
        }
      }
    } catch (const RunFailure& failure) {
      // A board file refused a write: the entries not written are not, the
      // files stay, and the adoption ends.
      Complain(host_, FailureReason(failure));
      // Read again to learn which entries were written before the failure. If this read fails too,
      // it stays empty and the whole batch counts as failed.
      std::optional<CataloguedNames> now;
      try {
        now = CataloguedNames::Read(files_, config_);
      } catch (const RunFailure&) {
      }
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (now && now->Contains(items[i].baseName)) {
          ++tally_.added;
          lines_.push_back("added " + Shown(items[i].baseName) + " \"" +
                           Shown(TrimText(items[i].shortDescription)) +
                           "\" (in place; catalogued before the failure)");
        } else {
          ++tally_.failed;
          lines_.push_back("failed " + chosen[i].file->hostPath + ": " + FailureReason(failure) +
                           "; not catalogued, the file stays");
        }
      }
      // `next` is already past this batch: with 10 files found and a batch that ended before index
      // 4, 6 were not tried.
      tally_.notTried += static_cast<int>(found.size() - next);
      stopped_ = true;
    }
    return next;
  }

  // The line of an adopted file; `number` 0: a dry run's.
  void Added(const AdoptItem& item, std::int32_t number, const std::string& fault) {
    ++tally_.added;
    if (!fault.empty()) ++tally_.faulty;
    const std::string name = Shown(item.baseName);
    const std::string text = "\"" + Shown(TrimText(item.shortDescription)) + "\"" + fault + " (in place)";
    lines_.push_back(number == 0 ? "would add " + name + " " + text
                                 : "added " + name + " #" + std::to_string(number) + " " + text);
  }

  Host& host_;
  const HostOptions& hostOptions_;
  BoardFiles files_;
  const ImportOptions& options_;
  BatchLimits limits_;
  Configuration config_;
  std::string uploaderName_;
  std::string fallback_;
  DescriptionLists lists_;
  Tally tally_;
  bool stopped_ = false;
  int interruption_ = 0;
  std::vector<std::string> lines_;  // written once the lock is released
};

}  // namespace

int AdoptInPlace(Host& host, const HostOptions& hostOptions, const ImportOptions& options,
                 const BatchLimits& limits) {
  return Adopter(host, hostOptions, options, limits).Run();
}

}  // namespace quillet::importing
