#include "tic/tic_run.h"

#include <getopt.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "describe/archive_description.h"
#include "describe/description_text.h"
#include "intake/board_duplicates.h"
#include "intake/drives.h"
#include "intake/option_values.h"
#include "intake/scan_step.h"
#include "intake/settle.h"
#include "intake/short_name.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/host_factory.h"
#include "platform/host_path.h"
#include "platform/settings_file.h"
#include "support/file_base.h"
#include "support/record_file.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "support/tool_arguments.h"
#include "tic/tic_areas.h"
#include "tic/tic_file.h"
#include "upload/batch.h"
#include "upload/catalogue.h"
#include "upload/catalogued_names.h"
#include "upload/configuration.h"
#include "upload/diagnostics.h"
#include "upload/version.h"

namespace quillet {
namespace {

constexpr std::string_view kProgram = "quillet-tic";

// A line for a terminal, as the import writes its own: an ESC from a name
// or a text is shown as "^[", and so is every other control byte, as ^
// and its letter ("^J" for a line feed, "^?" for DEL), so that no name
// moves the cursor or begins a line of its own.
std::string Printed(std::string_view line) {
  std::string shown;
  shown.reserve(line.size() + 1);
  for (const char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
      shown += '^';
      shown += static_cast<char>(c ^ 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
}
void Print(Host& host, const std::string& line) { host.WriteConsole(Printed(line) + "\n"); }
void Complain(Host& host, const std::string& line) {
  host.WriteError(std::string(kProgram) + ": " + Printed(line) + "\n");
}

std::string Reason(std::string_view diagnostic) {
  return diagnostics::WithoutProgramName(diagnostic);
}
std::string FailureReason(const RunFailure& failure) {
  return Reason(diagnostics::Failure(failure.number, failure.detail, false));
}
std::string HostReason(const HostError& error) {
  return Reason(diagnostics::Failure(error.number, error.detail, false));
}

struct TicOptions {
  std::string board;
  std::string areas;
  std::string bad;
  bool dryRun = false;
  bool shortNames = false;
  long settleSeconds = 60;
  // As the import's: a file whose name the board catalogues already (or,
  // with dupesContent, whose bytes a file directory holds) is said, makes
  // its TIC bad, or is not looked for.
  DupesPolicy dupes = DupesPolicy::kWarn;
  bool dupesContent = false;
  bool testArchives = false;
  std::vector<std::string> scan;
  int scanSeconds = kDefaultScanSeconds;
  std::vector<std::string> inbound;
};

struct Said {
  std::vector<std::string> output;
  std::vector<std::string> errors;
};

void PrintHelp(Said& said) {
  for (const char* line : {
           "Usage: quillet-tic [OPTION]... INBOUND...",
           "Catalogues the files that arrive with a TIC in each INBOUND directory, each in",
           "the database its file echo maps to, after checking its size, CRC-32 and sender.",
           "",
           "  --board DIR      the board's main directory (default: the current one)",
           "  --areas FILE     the areas file: TAG DATABASE, LINK ADDRESS PASSWORD lines",
           "                   (default: the file QUILLET_TIC_AREAS names)",
           "  --bad DIR        where bad TICs and their files go (default: INBOUND/bad)",
           "  --settle SECONDS how long a TIC waits for its file (default: 60)",
           "  --short-names    give a file whose name is no DOS 8.3 name a short one",
           "  --dry-run        say what would be done; write nothing",
           "  --dupes=WHAT     a file whose name a database of the board catalogues",
           "                   already: warn (the default) adds it and says so, skip",
           "                   makes its TIC bad, allow does not look",
           "  --dupes-content  look for the same bytes in the file directories too",
           "  --test           read each archive to its end first; a damaged or",
           "                   encrypted one makes its TIC bad",
           "  --scan 'COMMAND ARG...'  run COMMAND ARG... /dev/fd/N on a copy of each",
           "                   file before it is placed: exit 0 accepts it, 1 makes its",
           "                   TIC bad, anything else fails it",
           "  --scan-timeout SECONDS  how long the scanner may take (default 300); one",
           "                   that takes longer refuses the file",
           "  --help, --version",
           "",
           "Exit status: 0 all added; 1 some skipped or bad; 3 some failed; 2 the",
           "command line, the areas file or the board is wrong. See quillet-tic(1)."})
    said.output.emplace_back(line);
}

enum class Parsed { kRun, kDone, kWrong };

Parsed ParseOptions(int argc, char** argv, TicOptions& options, Said& said) {
  enum { kBoard = 1, kAreas, kBad, kDryRun, kShortNames, kSettle, kDupes, kDupesContent, kTest, kScan,
         kScanTimeout, kHelp, kVersion };
  static const option kOptions[] = {
      {"board", required_argument, nullptr, kBoard},
      {"areas", required_argument, nullptr, kAreas},
      {"bad", required_argument, nullptr, kBad},
      {"dry-run", no_argument, nullptr, kDryRun},
      {"short-names", no_argument, nullptr, kShortNames},
      {"settle", required_argument, nullptr, kSettle},
      {"dupes", required_argument, nullptr, kDupes},
      {"dupes-content", no_argument, nullptr, kDupesContent},
      {"test", no_argument, nullptr, kTest},
      {"scan", required_argument, nullptr, kScan},
      {"scan-timeout", required_argument, nullptr, kScanTimeout},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0}};
  // 0, not 1: glibc then forgets a former parse's state as well, which a
  // run in a test process after another needs.
  optind = 0;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (c) {
      case kBoard: options.board = optarg; break;
      case kAreas: options.areas = optarg; break;
      case kBad: options.bad = optarg; break;
      case kDryRun: options.dryRun = true; break;
      case kShortNames: options.shortNames = true; break;
      case kSettle:
        if (!ReadSeconds(std::string_view(optarg), 999'999'999L, options.settleSeconds)) {
          said.errors.push_back("--settle takes a number of seconds, not " + std::string(optarg));
          return Parsed::kWrong;
        }
        break;
      case kDupes:
        if (const std::string wrong = ReadDupesValue(optarg, "quillet-tic", options.dupes); !wrong.empty()) {
          said.errors.push_back(wrong);
          return Parsed::kWrong;
        }
        break;
      case kDupesContent: options.dupesContent = true; break;
      case kTest: options.testArchives = true; break;
      case kScan:
        if (const std::string wrong = ReadScanValue(optarg, options.scan); !wrong.empty()) {
          said.errors.push_back(wrong);
          return Parsed::kWrong;
        }
        break;
      case kScanTimeout:
        if (const std::string wrong = ReadScanTimeoutValue(optarg, options.scanSeconds);
            !wrong.empty()) {
          said.errors.push_back(wrong);
          return Parsed::kWrong;
        }
        break;
      case kHelp: PrintHelp(said); return Parsed::kDone;
      case kVersion:
        said.output.push_back("quillet-tic " + std::string(quillet::kVersion));
        return Parsed::kDone;
      default:
        said.errors.push_back(std::string("unknown option ") + (optind > 0 ? argv[optind - 1] : "") +
                              "; see quillet-tic --help");
        return Parsed::kWrong;
    }
  }
  if (argc - optind < 1) {
    said.errors.emplace_back("give at least one inbound directory; see quillet-tic --help");
    return Parsed::kWrong;
  }
  for (; optind < argc; ++optind) options.inbound.emplace_back(argv[optind]);
  return Parsed::kRun;
}

std::string InDirectory(const std::string& directory, std::string_view name) {
  return directory + (directory.ends_with('\\') ? "" : "\\") + std::string(name);
}

// The whole file `name` names, up to `limit` bytes and one more.
Expected<std::string> ReadWhole(Host& host, std::string_view name, std::size_t limit) {
  auto opened = host.OpenExisting(name);
  if (!opened) return opened.error();
  std::string text;
  std::vector<std::uint8_t> block(1 << 16);
  for (std::uint64_t at = 0; text.size() <= limit;) {
    const auto got = host.ReadAt(opened->id, at, block);
    if (!got) {
      (void)host.Close(opened->id);
      return got.error();
    }
    if (*got == 0) break;
    text.append(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got));
    at += *got;
  }
  // Only read: a failing close loses nothing.
  (void)host.Close(opened->id);
  return text;
}

// The length and CRC-32 of the open file `file`, read to its end.
struct Measured {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};
Expected<Measured> Measure(Host& host, FileId file) {
  Measured measured;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<std::uint8_t> block(1 << 16);
  while (true) {
    const auto got = host.ReadAt(file, measured.size, block);
    if (!got) return got.error();
    if (*got == 0) break;
    crc = crc32(crc, block.data(), static_cast<uInt>(*got));
    measured.size += *got;
  }
  measured.crc = static_cast<std::uint32_t>(crc);
  return measured;
}

// The same, of the file `name` names.
Expected<Measured> Measure(Host& host, std::string_view name) {
  auto opened = host.OpenExisting(name);
  if (!opened) return opened.error();
  auto measured = Measure(host, opened->id);
  // Only read: a failing close loses nothing.
  (void)host.Close(opened->id);
  return measured;
}

// Whether the file `name` names holds the `size` bytes of the open file
// `held`, and no more; false where either cannot be read.
bool HoldsTheHeldBytes(Host& host, FileId held, std::uint64_t size, std::string_view name) {
  const auto other = host.OpenExisting(name);
  if (!other) return false;
  const bool same = other->status.size == size && SameBytes(host, held, other->id, size);
  (void)host.Close(other->id);
  return same;
}

// One TIC of an inbound directory, as the run found it.
struct Arrival {
  std::string ticName;   // "Z:\\ABC.TIC"
  std::string ticHost;   // for the sysop's eyes
  std::string directory; // "Z:\\"
  std::string badDirectory;
  std::int64_t modified = 0;
  Tic tic;
  std::string fileName;  // "Z:\\NAME", where the file was found
  // That file, open from its check to its placing: its length and CRC-32
  // are read through this descriptor and its copy or link is made from it,
  // so a file renamed over the name meanwhile is never what is catalogued.
  std::unique_ptr<WatchedSource> held;
  std::string baseName;  // its name in the file directory
  std::uint64_t size = 0;
  // The file directory holds its very bytes under baseName, in no entry
  // (a run stopped between placing and cataloguing): catalogued where it
  // lies, and the inbound's copy deleted after.
  bool adopt = false;
  std::string database;
  std::string shortDescription;
  std::string longDescription;
  std::string duplicate;  // what the board holds of it already, for --dupes
};

struct Tally {
  int added = 0, skipped = 0, failed = 0;
};

class TicRun {
 public:
  TicRun(Host& host, const TicOptions& options, const TicAreas& areas, std::int64_t nowNanoseconds)
      : host_(host), files_(host), options_(options), areas_(areas), now_(nowNanoseconds) {
    host_.FlushEachPlacement(false);
  }

  int Run(std::vector<Arrival> arrivals) {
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

 private:
  // Whether the arrival passes every check; a bad one is moved aside, one
  // whose file is still on its way is left.
  bool Check(Arrival& a) {
    const auto text = ReadWhole(host_, a.ticName, kMaxTicBytes);
    if (!text) {
      Fail(a, "cannot read it: " + HostReason(text.error()));
      return false;
    }
    TicReading reading = ReadTic(*text);
    if (!reading.tic) return Bad(a, reading.bad);
    a.tic = std::move(*reading.tic);
    const Tic& tic = a.tic;
    // The file, in any case, in the TIC's own directory.
    const auto entries = host_.ListDirectory(a.directory);
    if (!entries) {
      Fail(a, "cannot list its directory: " + HostReason(entries.error()));
      return false;
    }
    std::string found;
    for (const DirectoryEntry& e : *entries)
      if (e.kind == EntryKind::kFile && ascii::EqualsIgnoringCase(e.name, tic.file) &&
          (found.empty() || e.name == tic.file))
        found = e.name;
    if (!found.empty()) a.fileName = InDirectory(a.directory, found);
    // Another TIC of this run has the file: this one goes aside alone.
    if (claimed_.contains(a.fileName)) {
      a.fileName.clear();
      return Bad(a, "another TIC names its file " + found);
    }
    const auto database = areas_.DatabaseOf(tic.area);
    if (!database) return Bad(a, "no database is mapped to the area " + tic.area);
    a.database = ascii::UpperCased(*database);
    try {
      if (!configs_.contains(a.database)) {
        Configuration config = base_;
        FindDatabase(files_, a.database, config);
        configs_[a.database] = config;
      }
    } catch (const RunRefusal& refusal) {
      Fail(a, Reason(refusal.diagnostic));
      return false;
    } catch (const RunFailure& failure) {
      Fail(a, FailureReason(failure));
      return false;
    }
    if (!areas_.links.empty()) {
      const TicLink* link = areas_.LinkOf(tic.from);
      if (!link) return Bad(a, "it is from " + (tic.from.empty() ? "no one" : tic.from) +
                                   ", no link of the areas file");
      if (!link->password.empty() && tic.password.empty())
        return Bad(a, "it gives no password, though the areas file gives " + link->address + " one");
      if (!link->password.empty() && !ascii::EqualsIgnoringCase(link->password, tic.password))
        return Bad(a, "its password is not that of " + link->address);
    }
    if (found.empty()) {
      // A run stopped between cataloguing the file and deleting its TIC.
      if (const auto name = AlreadyCatalogued(a); !name.empty()) {
        Skip(a, "already catalogued as " + name);
        if (!options_.dryRun)
          if (const auto deleted = host_.Delete(a.ticName); !deleted)
            Complain(host_, a.ticHost + " stays: " + HostReason(deleted.error()));
        return false;
      }
      if (StillSettling(now_, a.modified, options_.settleSeconds)) {
        Skip(a, "its file " + tic.file + " has not arrived yet");
        return false;
      }
      return Bad(a, "its file " + tic.file + " has not arrived");
    }
    // Opened once: every check from here on, and the placing, read this
    // very file, whatever becomes of its name.
    auto opened = host_.OpenToWatch(a.fileName);
    if (!opened) {
      Fail(a, "cannot read " + found + ": " + HostReason(opened.error()));
      return false;
    }
    a.held = std::make_unique<WatchedSource>(host_, *opened);
    const auto measured = Measure(host_, a.held->id());
    if (!measured) {
      Fail(a, "cannot read " + found + ": " + HostReason(measured.error()));
      return false;
    }
    if (tic.size && *tic.size != measured->size)
      return Bad(a, "its file is " + std::to_string(measured->size) + " bytes, not " +
                        std::to_string(*tic.size));
    if (measured->crc != tic.crc) return Bad(a, "its file's CRC-32 does not match");
    if (measured->size == 0) return Bad(a, "its file is empty");
    a.size = measured->size;
    if (options_.testArchives)
      if (const ArchiveTest test = TestArchive(host_, a.fileName); !test.passed) return Bad(a, test.reason);

    // Its very bytes catalogued already: a run stopped before the move's
    // source was deleted, or the same file sent again. The move is done.
    if (const auto name = AlreadyCatalogued(a); !name.empty()) {
      Skip(a, "already catalogued as " + name);
      if (options_.dryRun) return false;
      a.held.reset();
      if (const auto deleted = host_.Delete(a.fileName); !deleted) {
        Complain(host_, host_.HostPathOf(a.fileName) + " stays: " + HostReason(deleted.error()));
        return false;
      }
      if (const auto deleted = host_.Delete(a.ticName); !deleted)
        Complain(host_, a.ticHost + " stays: " + HostReason(deleted.error()));
      return false;
    }
    if (!Name(a, found)) return false;
    if (duplicates_) {
      const Configuration& config = configs_[a.database];
      try {
        a.duplicate = duplicates_->Of(host_, a.baseName, a.fileName, a.size,
                                      config.database.FileNamed(a.baseName));
      } catch (const RunFailure& failure) {
        taken_[a.database].erase(a.baseName);
        Fail(a, FailureReason(failure));
        return false;
      }
      if (!a.duplicate.empty() && options_.dupes == DupesPolicy::kSkip) {
        taken_[a.database].erase(a.baseName);
        return Bad(a, "duplicate of " + a.duplicate);
      }
    }

    const std::string shortText = !tic.desc.empty() || tic.ldesc.empty() ? tic.desc : tic.ldesc.front();
    std::string longText;
    for (const std::string& line : tic.ldesc) longText += line + "\r\n";
    if (tic.ldesc.empty()) longText = tic.desc;
    const std::size_t width = FileEntry::kShortDescription.width;
    a.shortDescription = Compose(shortText, width).shortDescription;
    a.longDescription = LongDescriptionOf(Compose(longText, width).longLines);
    claimed_.insert(a.fileName);
    return true;
  }

  // The names the file of `tic` may have in the file directory, found in
  // the inbound as `found`.
  std::vector<std::string> NamesFor(const Tic& tic, std::string_view found) const {
    const std::string upper = ascii::UpperCased(found);
    if (IsValidShortFileName(upper)) return {upper};
    std::vector<std::string> names;
    if (!options_.shortNames) return names;
    const std::string_view wanted = tic.longName.empty() ? found : std::string_view(tic.longName);
    for (int n = 1; n <= 9; ++n) names.push_back(ShortName(wanted, n));
    return names;
  }

  // The name under which the database already catalogues the TIC's file,
  // its very bytes; empty when it does not.
  std::string AlreadyCatalogued(const Arrival& a) {
    const Configuration& config = configs_[a.database];
    const auto* named = CataloguedNames(a.database);
    if (!named) return {};
    for (const std::string& name : NamesFor(a.tic, a.tic.file)) {
      if (!named->contains(name)) continue;
      const std::string there = config.database.FileNamed(name);
      const auto measured = Measure(host_, there);
      if (!measured || measured->crc != a.tic.crc || (a.tic.size && *a.tic.size != measured->size))
        continue;
      // What the inbound still holds is deleted only for the same bytes.
      if (a.held && !HoldsTheHeldBytes(host_, a.held->id(), a.size, there)) continue;
      return name;
    }
    return {};
  }

  // The file names the entries of `database` hold, read once; nothing
  // where the catalogue cannot be read.
  const std::set<std::string>* CataloguedNames(const std::string& database) {
    if (const auto known = catalogued_.find(database); known != catalogued_.end())
      return known->second ? &*known->second : nullptr;
    std::optional<std::set<std::string>>& names = catalogued_[database];
    try {
      names.emplace();
      const auto catalogue =
          ReadOnlyFile::OpenIfThere(host_, configs_[database].paths.CatalogueOf(database));
      if (catalogue)
        ForEachEntryRecord(*catalogue, catalogue->status().size, [&](std::span<const std::uint8_t> record) {
          names->insert(TrimText(FieldView(record, FileEntry::kFileName)));
        });
    } catch (const RunFailure&) {
      names.reset();
      return nullptr;
    }
    return &*names;
  }

  // Gives the arrival its name in the file directory.
  bool Name(Arrival& a, const std::string& found) {
    const Configuration& config = configs_[a.database];
    std::set<std::string>& taken = taken_[a.database];
    const std::vector<std::string> names = NamesFor(a.tic, found);
    if (names.empty()) return Bad(a, found + " is not a DOS 8.3 name");
    for (const std::string& name : names) {
      if (taken.contains(name)) continue;
      const auto there = host_.Identify(config.database.FileNamed(name));
      if (!there && there.error().number != dos_error::kFileNotFound) {
        Fail(a, "cannot look at " + config.database.FileNamed(name) + ": " + HostReason(there.error()));
        return false;
      }
      if (there && there->size > 0) {
        const auto* named = CataloguedNames(a.database);
        if (!named || named->contains(name) ||
            !HoldsTheHeldBytes(host_, a.held->id(), a.size, config.database.FileNamed(name)))
          continue;
        a.adopt = true;
      }
      taken.insert(name);
      a.baseName = name;
      return true;
    }
    return Bad(a, config.database.FileNamed(names.front()) + " is already in the database");
  }

  void Catalogue(const std::string& database, const std::vector<Arrival*>& arrivals) {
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
    // Scanned under no lock, before the batch: a refused file makes its TIC
    // bad, a scan that failed fails it and leaves both where they are.
    std::map<const Arrival*, std::unique_ptr<ScannedCopy>> copies;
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
    if (passed.empty()) return;
    UploadBatch batch(files_, config, config.user.UserName(),
                      PlaceOptions{/*flushEach=*/false, /*placeholder=*/false});
    std::vector<Arrival*> placed;
    BoardIdentities board;
    try {
      if (const BoardLock& lock = batch.Lock(); !lock.held())
        Complain(host_, Reason(diagnostics::NotLocked(lock.whyNotHeld())));
      board = IdentifyBoard(files_, config);
    } catch (const RunFailure& failure) {
      Complain(host_, FailureReason(failure));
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

  // Refuses, blamed on the file, a placed copy that is not the held file's
  // bytes: an interpreter that COMSPEC names, or a host that copies by the
  // name, reads what the name holds by then. A link of the held file itself
  // is those bytes.
  void HoldsWhatWasChecked(const WatchedSource& held, std::uint64_t size, const std::string& placed) {
    const FileStatus there = quillet::Check(host_.Identify(placed));
    if (there.SameFileAs(held.status()) || HoldsTheHeldBytes(host_, held.id(), size, placed)) return;
    Refuse({"replaced after it was checked"}, Blame::kThisFile,
           "what was copied into " + host_.HostPathOf(placed) +
               " is not the file that was checked: another was put under its name meanwhile");
  }

  static std::string DuplicateNote(const std::string& duplicate) {
    return duplicate.empty() ? std::string() : " (duplicate of " + duplicate + ")";
  }

  void Replaces(const Arrival& a) {
    if (!a.tic.replaces.empty()) Print(host_, "replaces " + a.tic.replaces + ": not acted on");
  }

  void Skip(const Arrival& a, const std::string& why) {
    ++tally_.skipped;
    Print(host_, "skipped " + a.ticHost + ": " + why);
  }
  void Fail(const Arrival& a, const std::string& why) {
    ++tally_.failed;
    Print(host_, "failed " + a.ticHost + ": " + why);
  }

  // Moves the TIC and its file, where it came, to the bad directory,
  // beside a .reason text; returns false, for Check. Nothing is deleted:
  // what cannot be moved stays where it is.
  bool Bad(Arrival& a, const std::string& why) {
    a.held.reset();
    ++tally_.skipped;
    Print(host_, "bad " + a.ticHost + ": " + why);
    if (options_.dryRun) return false;
    if (const auto made = host_.MakeDirectory(a.badDirectory); !made) {
      Complain(host_, "cannot make the bad directory: " + HostReason(made.error()));
      return false;
    }
    // Names the bad directory does not hold yet: an earlier bad TIC of the
    // same name keeps its own, and this one gets ".1" to ".9" after it.
    const std::string ticBase(LastComponentOf(a.ticName));
    const std::string fileBase(a.fileName.empty() ? "" : LastComponentOf(a.fileName));
    auto free = [&](const std::string& name) {
      const auto there = host_.Identify(InDirectory(a.badDirectory, name));
      return !there && there.error().number == dos_error::kFileNotFound;
    };
    std::string suffix = "none";
    for (int n = 0; n <= 9 && suffix == "none"; ++n) {
      const std::string tried = n == 0 ? "" : "." + std::to_string(n);
      if (free(ticBase + tried) && free(ticBase + tried + ".reason") &&
          (fileBase.empty() || free(fileBase + tried)))
        suffix = tried;
    }
    if (suffix == "none") {
      Complain(host_, a.ticHost + " stays: the bad directory holds its name ten times");
      return false;
    }
    // The file first: a TIC that goes without it would leave it behind.
    if (!fileBase.empty()) {
      const std::string to = InDirectory(a.badDirectory, fileBase + suffix);
      if (const auto moved = host_.Rename(a.fileName, to); !moved) {
        Complain(host_, host_.HostPathOf(a.fileName) + " stays: " + HostReason(moved.error()));
        return false;
      }
    }
    if (const auto moved = host_.Rename(a.ticName, InDirectory(a.badDirectory, ticBase + suffix)); !moved) {
      Complain(host_, a.ticHost + " stays: " + HostReason(moved.error()));
      return false;
    }
    const std::string reasonName = InDirectory(a.badDirectory, ticBase + suffix + ".reason");
    auto reason = host_.Open(reasonName, OpenKind::kRecords, Access::kWrite, Sharing::kShared);
    if (!reason) {
      Complain(host_, "cannot write " + host_.HostPathOf(reasonName) + ": " + HostReason(reason.error()));
      return false;
    }
    const std::string text = "quillet-tic: " + Printed(why) + "\r\n";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    auto written = host_.Truncate(reason->id, 0);
    if (written) written = host_.WriteAt(reason->id, 0, bytes);
    const auto closed = host_.Close(reason->id);
    if (!written || !closed) Complain(host_, "cannot write " + host_.HostPathOf(reasonName));
    return false;
  }


  Host& host_;
  BoardFiles files_;
  const TicOptions& options_;
  const TicAreas& areas_;
  std::int64_t now_;
  Configuration base_;
  std::map<std::string, Configuration> configs_;
  std::map<std::string, std::set<std::string>> taken_;
  std::map<std::string, std::optional<std::set<std::string>>> catalogued_;
  std::set<std::string> claimed_;  // the inbound files of TICs that passed
  std::optional<BoardDuplicates> duplicates_;
  std::optional<Scanner> scanner_;
  Tally tally_;
};

int Checked(Host& host, int code) {
  if (!host.ConsoleFailed()) return code;
  Complain(host, "cannot write standard output");
  return kImportFailed;
}

bool IsTicName(std::string_view name) {
  return name.size() > 4 && ascii::EqualsIgnoringCase(name.substr(name.size() - 4), ".TIC");
}

}  // namespace

int RunTic(int argc, char** argv, HostOptions options, const HostMaker& makeHost, const WallClock& now) {
  TicOptions tic;
  Said said;
  const Parsed parsed = ParseOptions(argc, argv, tic, said);
  if (!tic.board.empty()) options.workingDirectory = tic.board;
  std::shared_ptr<Host> host = makeHost(options);
  for (const std::string& line : said.output) Print(*host, line);
  for (const std::string& line : said.errors) Complain(*host, line);
  switch (parsed) {
    case Parsed::kDone: return Checked(*host, kImportDone);
    case Parsed::kWrong: return kImportUsage;
    case Parsed::kRun: break;
  }
  // The board's settings file may name the areas file; the environment wins.
  if (const std::string refused = EnterBoard(host, options, makeHost, tic.board); !refused.empty()) {
    Complain(*host, refused);
    return kImportUsage;
  }
  if (tic.areas.empty()) tic.areas = options.ticAreas;
  if (tic.areas.empty()) {
    Complain(*host, "give the areas file with --areas or QUILLET_TIC_AREAS; see quillet-tic --help");
    return kImportUsage;
  }
  // Each host path is named to the board through a drive of its own, none
  // mapped anew: the names it gives are used to the end of the run.
  Drives drives(*host, options);
  auto map = [&](const std::string& path) -> std::optional<MappedPath> {
    if (!drives.anyUnused()) {
      Complain(*host, "no drive letter is left for " + path);
      return std::nullopt;
    }
    auto mapped = drives.Map(path);
    if (!mapped) {
      // There, but refused (another user's link on the way): said with why.
      Complain(*host, mapped.error().number == dos_error::kFileNotFound
                          ? path + ": no such file or directory"
                          : "cannot reach " + path + ": " + HostReason(mapped.error()));
      return std::nullopt;
    }
    return *mapped;
  };
  const auto areasFile = map(tic.areas);
  if (!areasFile) return kImportUsage;
  constexpr std::size_t kMaxAreasBytes = std::size_t{1} << 20;
  const auto areasText = ReadWhole(*host, areasFile->dosName, kMaxAreasBytes);
  if (!areasText) {
    Complain(*host, "cannot read " + tic.areas + ": " + HostReason(areasText.error()));
    return kImportUsage;
  }
  if (areasText->size() > kMaxAreasBytes) {
    Complain(*host, tic.areas + " is larger than 1 MiB");
    return kImportUsage;
  }
  const TicAreasReading areas = ReadTicAreas(*areasText);
  if (!areas.wrong.empty()) {
    Complain(*host, tic.areas + ", " + areas.wrong);
    return kImportUsage;
  }
  std::optional<MappedPath> bad;
  if (!tic.bad.empty()) {
    bad = map(tic.bad);
    if (!bad) return kImportUsage;
    if (!bad->directory) {
      Complain(*host, tic.bad + " is no directory");
      return kImportUsage;
    }
  }
  std::vector<Arrival> arrivals;
  for (const std::string& path : tic.inbound) {
    const auto mapped = map(path);
    if (!mapped) return kImportUsage;
    if (!mapped->directory) {
      Complain(*host, path + " is no directory");
      return kImportUsage;
    }
    const auto entries = host->ListDirectory(mapped->dosName);
    if (!entries) {
      Complain(*host, "cannot read " + path + ": " + HostReason(entries.error()));
      return kImportFailed;
    }
    const std::size_t first = arrivals.size();
    for (const DirectoryEntry& e : *entries) {
      if (e.kind != EntryKind::kFile || !IsTicName(e.name)) continue;
      Arrival a;
      a.directory = mapped->dosName;
      a.ticName = InDirectory(a.directory, e.name);
      a.ticHost = JoinHostPath(mapped->hostPath, e.name);
      a.badDirectory = bad ? bad->dosName : InDirectory(a.directory, "bad");
      const auto status = host->Identify(a.ticName);
      if (!status) {
        Complain(*host, "cannot read " + a.ticHost + ": " + HostReason(status.error()));
        return kImportFailed;
      }
      a.modified = status->modifiedNanoseconds;
      arrivals.push_back(std::move(a));
    }
    // Oldest first; a tie in name order.
    std::sort(arrivals.begin() + static_cast<std::ptrdiff_t>(first), arrivals.end(),
              [](const Arrival& x, const Arrival& y) {
                return x.modified != y.modified ? x.modified < y.modified : x.ticName < y.ticName;
              });
  }
  const std::int64_t nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
  TicRun run(*host, tic, areas.areas, nanoseconds);
  return Checked(*host, run.Run(std::move(arrivals)));
}

}  // namespace quillet
