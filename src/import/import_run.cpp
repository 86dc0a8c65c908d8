#include "import/import_run.h"

#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <tuple>
#include <vector>

#include "describe/archive_description.h"
#include "describe/description.h"
#include "describe/description_text.h"
#include "intake/board_duplicates.h"
#include "intake/drives.h"
#include "intake/option_values.h"
#include "intake/settle.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/host_path.h"
#include "platform/progress_line.h"
#include "platform/temporary_file.h"
#include "support/file_base.h"
#include "platform/settings_file.h"
#include "support/record_file.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "support/tool_arguments.h"
#include "upload/adopt.h"
#include "upload/batch.h"
#include "upload/catalogue.h"
#include "upload/catalogued_names.h"
#include "upload/configuration.h"
#include "upload/diagnostics.h"
#include "upload/network_mount.h"
#include "upload/placing.h"
#include "upload/progress.h"
#include "upload/statistics.h"
#include "upload/version.h"

namespace quillet {
namespace {

constexpr std::string_view kProgram = "quillet-import";

// What the program says before its host is made: kept, then written
// through the host.
struct Said {
  std::vector<std::string> output;
  std::vector<std::string> errors;
};

// A line for a terminal: an ESC from a name or a text is shown as "^[",
// never sent raw.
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

// A refusal's or a failure's words, without the program's name.
std::string Reason(std::string_view diagnostic) {
  return diagnostics::WithoutProgramName(diagnostic);
}

std::string FailureReason(const RunFailure& failure) {
  return Reason(diagnostics::Failure(failure.number, failure.detail, false));
}

void PrintHelp(Said& said) {
  for (const char* line : {
           "Usage: quillet-import [OPTION]... DATABASE PATH...",
           "  or:  quillet-import --adopt [OPTION]... DATABASE [PATH]...",
           "Catalogues the files of each PATH (a file, or a directory's regular files) in",
           "DATABASE of the board, each with the description its archive's FILE_ID.DIZ",
           "or the directory's FILES.BBS or DESCRIPT.ION gives it.",
           "",
           "  --board DIR         the board's main directory (default: the current one)",
           "  --recursive         take the files of subdirectories too",
           "  --move              move the files (by link where possible); default: copy",
           "  --dry-run           say what would be done; write nothing",
           "  --short-names       give a file whose name is no DOS 8.3 name a short one",
           "  --description TEXT  the description of files that carry none",
           "  --raw               print the board's text as its code page 437 bytes;",
           "                      else it is shown in UTF-8 where the locale is",
           "  --uploader NAME     credit the uploads to this user of USERFILE.DAT",
           "  --adopt             catalogue, where they lie, the files of DATABASE's file",
           "                      directory that no entry names (PATH: that directory,",
           "                      or files in it; default: all of it)",
           "  --dupes=WHAT        a file whose name a database of the board catalogues",
           "                      already: warn (the default) adds it and says so, skip",
           "                      skips it, allow does not look",
           "  --dupes-content     look for the same bytes in the file directories too",
           "  --log FILE          append a line per file's outcome to FILE",
           "  --test              read each archive to its end first; skip one that is",
           "                      damaged or encrypted",
           "  --settle SECONDS    skip a file changed less than SECONDS ago: it is",
           "                      still being written (a later run takes it)",
           "  --scan 'COMMAND ARG...'  run COMMAND ARG... /dev/fd/N on a copy of each",
           "                      file before it is placed: exit 0 accepts it, 1",
           "                      refuses it, anything else fails it",
           "  --scan-timeout SECONDS  how long the scanner may take (default 300);",
           "                      one that takes longer refuses the file",
           "  --help, --version",
           "",
           "Exit status: 0 all added; 1 some skipped; 3 some failed; 2 the command",
           "line or the board is wrong. See quillet-import(1)."})
    said.output.emplace_back(line);
}

enum class Parsed { kRun, kDone, kWrong };

Parsed ParseOptions(int argc, char** argv, ImportOptions& options, Said& said) {
  enum { kBoard = 1, kRecursive, kMove, kDryRun, kShortNames, kDescription, kUploader, kHelp,
         kVersion, kRaw, kAdopt = 0x100, kDupes, kDupesContent, kSettle, kTest, kLog,
         kScan, kScanTimeout };
  static const option kOptions[] = {
      {"board", required_argument, nullptr, kBoard},
      {"recursive", no_argument, nullptr, kRecursive},
      {"move", no_argument, nullptr, kMove},
      {"dry-run", no_argument, nullptr, kDryRun},
      {"short-names", no_argument, nullptr, kShortNames},
      {"description", required_argument, nullptr, kDescription},
      {"uploader", required_argument, nullptr, kUploader},
      {"raw", no_argument, nullptr, kRaw},
      {"adopt", no_argument, nullptr, kAdopt},
      {"dupes", required_argument, nullptr, kDupes},
      {"dupes-content", no_argument, nullptr, kDupesContent},
      {"settle", required_argument, nullptr, kSettle},
      {"test", no_argument, nullptr, kTest},
      {"log", required_argument, nullptr, kLog},
      {"scan", required_argument, nullptr, kScan},
      {"scan-timeout", required_argument, nullptr, kScanTimeout},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0}};
  optind = 1;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (c) {
      case kBoard: options.board = optarg; break;
      case kRecursive: options.recursive = true; break;
      case kMove: options.move = true; break;
      case kDryRun: options.dryRun = true; break;
      case kShortNames: options.shortNames = true; break;
      case kDescription: options.description = optarg; break;
      case kUploader: options.uploader = optarg; break;
      case kRaw: options.raw = true; break;
      case kAdopt: options.adopt = true; break;
      case kDupes:
        if (const std::string wrong = ReadDupesValue(optarg, "quillet-import", options.dupes); !wrong.empty()) {
          said.errors.push_back(wrong);
          return Parsed::kWrong;
        }
        break;
      case kDupesContent: options.dupesContent = true; break;
      case kTest: options.testArchives = true; break;
      case kLog: options.logFile = optarg; break;
      case kSettle:
        // A whole number of seconds, 0 to a year.
        if (!ReadSeconds(optarg, 366L * 24 * 60 * 60, options.settleSeconds)) {
          said.errors.push_back(std::string("--settle takes a number of seconds, not ") + optarg);
          return Parsed::kWrong;
        }
        break;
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
        said.output.push_back("quillet-import " + std::string(quillet::kVersion));
        return Parsed::kDone;
      default:
        said.errors.push_back(std::string("unknown option ") + (optind > 0 ? argv[optind - 1] : "") +
                              "; see quillet-import --help");
        return Parsed::kWrong;
    }
  }
  if (options.adopt && !options.scan.empty()) {
    said.errors.emplace_back("--adopt catalogues files already on the board: it takes no --scan");
    return Parsed::kWrong;
  }
  if (options.adopt && (options.move || options.shortNames || options.recursive)) {
    said.errors.emplace_back("--adopt catalogues files where they lie, under their names: it takes "
                             "no --move, --short-names or --recursive");
    return Parsed::kWrong;
  }
  if (argc - optind < (options.adopt ? 1 : 2)) {
    said.errors.emplace_back("give the database and at least one path; see quillet-import --help");
    return Parsed::kWrong;
  }
  options.database = ascii::UpperCased(argv[optind++]);
  for (; optind < argc; ++optind) options.paths.emplace_back(argv[optind]);
  return Parsed::kRun;
}


// One file to import: its host directory, named to the board through a
// drive of the import's own when the file is used.
struct Candidate {
  std::string hostPath;       // for the sysop's eyes
  // The directory that holds it, shared by the files collected from it.
  std::shared_ptr<const std::string> hostDirectory;
  std::string name;           // its own name, as the file system spells it
  std::string dosName;        // "Y:\\GAME.ZIP", while its drive names its directory
  std::string baseName;       // the name it gets in the file directory
  std::uint64_t size = 0;
  std::string skipped;        // why it is not imported, when it is not
  std::string failed;         // why a directory's files could not be found at all
  // Its own name is no DOS name (a blank, "+", "=" ...): with --short-names
  // it is reached by a name the host gives it, else skipped.
  bool unspellable = false;
  bool aliasKnown = false;    // an interpreter that COMSPEC names knows that name too
};

// A directory or PATH that could not be listed: a failure of its own,
// which the summary and the exit code count.
Candidate Unlisted(std::string hostPath, const RunFailure& failure) {
  Candidate candidate;
  candidate.hostPath = std::move(hostPath);
  candidate.failed = "cannot list it: " + FailureReason(failure);
  return candidate;
}

// A host name that DOS can take as one component: a backslash or a slash
// would make it a path to another file.
bool IsDosComponent(std::string_view name) {
  return name.find_first_of(" \\/") == std::string_view::npos &&
         static_cast<bool>(ParseDosName(name));
}

Candidate FileCandidate(std::string hostPath, std::shared_ptr<const std::string> hostDirectory,
                        std::string_view name,
                        std::string dosName, std::uint64_t size) {
  Candidate candidate;
  candidate.hostPath = std::move(hostPath);
  candidate.hostDirectory = std::move(hostDirectory);
  candidate.name = std::string(name);
  candidate.dosName = std::move(dosName);
  candidate.baseName = ascii::UpperCased(name);
  candidate.size = size;
  if (name.find_first_of("\\/") != std::string_view::npos)
    candidate.skipped = "its name holds a backslash, which DOS takes for a directory";
  else if (!IsDosComponent(name))
    candidate.unspellable = true;
  return candidate;
}

// The regular files of the host directory `hostDirectory`, and with
// `recursive` those of every subdirectory, whatever its name; links are
// passed over. A subdirectory that cannot be listed is a failure of its
// own, never a silent gap. Raises when `hostDirectory` cannot be listed.
// Without `measure` the files' lengths are left for their turn to tell,
// so that no file is looked at twice.
void CollectDirectory(Host& host, Drives& drives, const std::string& hostDirectory, bool recursive,
                      bool measure, std::vector<Candidate>& candidates) {
  // Nothing is held while the files are collected: a drive is always free.
  const std::string root = *drives.RootOf(hostDirectory, false);
  const auto shared = std::make_shared<const std::string>(hostDirectory);
  const auto entries = Check(measure ? host.ListDirectory(root) : host.ListDirectoryKinds(root));
  for (const DirectoryEntry& entry : entries) {
    const std::string hostPath = JoinHostPath(hostDirectory, entry.name);
    if (entry.kind == EntryKind::kFile) {
      if (IsDescriptionList(entry.name)) continue;
      candidates.push_back(FileCandidate(hostPath, shared, entry.name, root + entry.name, entry.size));
    } else if (entry.kind == EntryKind::kDirectory && recursive) {
      try {
        CollectDirectory(host, drives, hostPath, true, measure, candidates);
      } catch (const RunFailure& failure) {
        candidates.push_back(Unlisted(JoinHostPath(hostPath, ""), failure));
      }
    }
  }
}

// The files of one PATH argument, which `mapped` names to the board.
void Collect(Host& host, Drives& drives, const MappedPath& mapped, bool recursive, bool measure,
             std::vector<Candidate>& candidates) {
  const std::size_t first = candidates.size();
  if (mapped.directory) {
    CollectDirectory(host, drives, mapped.hostPath, recursive, measure, candidates);
  } else {
    // The host's own name, after the drive's root: a backslash in it stays.
    const std::string_view name = std::string_view(mapped.dosName).substr(mapped.root.size());
    if (IsDescriptionList(name)) return;
    std::uint64_t size = 0;
    if (IsDosComponent(name)) {
      size = Check(host.Identify(mapped.dosName)).size;
    } else {
      // No DOS name reaches it yet: its directory's listing tells its length.
      for (const DirectoryEntry& entry : Check(host.ListDirectory(mapped.root)))
        if (entry.name == name) size = entry.size;
    }
    candidates.push_back(
        FileCandidate(mapped.hostPath, std::make_shared<const std::string>(mapped.hostDirectory),
                      name, mapped.dosName, size));
  }
  // In name order, as the paths spell them.
  std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(first), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.hostPath < b.hostPath; });
}

// The 40 stored bytes of the first user whose trimmed name is `name` in any
// case, or nothing.
std::optional<std::string> FindUploader(BoardFiles& files, const Configuration& config,
                                        std::string_view name) {
  Probe probe = files.ProbeFile(config.paths.UserFile(), UserRecord::kLength);
  UserRecord user;
  for (std::uint32_t n = 1; n <= probe.length / UserRecord::kLength; ++n) {
    probe.file.ReadRecord(n, user.bytes);
    if (ascii::EqualsIgnoringCase(TrimmedView(FieldView(user.bytes, UserRecord::kUserName)),
                                  ascii::Trim(name)))
      return user.UserName();
  }
  return std::nullopt;
}

// Reads the board's configuration for the import's database and the name
// its uploads are credited to. Says what is wrong and returns false where
// the board or the --uploader is.
bool ReadImportTarget(Host& host, BoardFiles& files, const ImportOptions& options,
                      Configuration& config, std::string& uploaderName) {
  try {
    config = ReadBoardRecords(files);
    FindDatabase(files, options.database, config);
    uploaderName = config.user.UserName();
    if (!options.uploader) return true;
    const auto found = FindUploader(files, config, *options.uploader);
    if (!found) {
      Complain(host, "no user of " + config.paths.UserFile() + " is named " + *options.uploader);
      return false;
    }
    uploaderName = *found;
    return true;
  } catch (const RunRefusal& refusal) {
    Complain(host, Reason(refusal.diagnostic));
  } catch (const RunFailure& failure) {
    Complain(host, FailureReason(failure));
  }
  return false;
}

// A database's file directory, as DATABASE.CFG names it and as the host
// finds it.
struct FileDirectory {
  std::string database;
  std::string name;
  FileStatus status;
};

// Each database's file directory that can be found, from DATABASE.CFG.
std::vector<FileDirectory> FileDirectories(BoardFiles& files) {
  std::vector<FileDirectory> directories;
  Probe probe = files.ProbeFile("DATABASE.CFG", DatabaseConfig::kLength);
  DatabaseConfig database;
  for (std::uint32_t n = 1; n <= probe.length / DatabaseConfig::kLength; ++n) {
    probe.file.ReadRecord(n, database.bytes);
    const std::string directory = database.FileDirectory();
    if (directory.empty()) continue;
    if (const auto found = files.host().Identify(directory))
      directories.push_back(FileDirectory{
          TrimText(FieldView(database.bytes, DatabaseConfig::kDatabaseName)), directory, *found});
  }
  return directories;
}

struct Tally {
  int added = 0, skipped = 0, failed = 0;
  int alreadyImported = 0;  // among the skipped: no trouble
  int stillWritten = 0;     // among the skipped: no trouble, a later run takes them
  int notTried = 0;         // found, but the import stopped before them
  int faulty = 0;           // among the added: from a damaged or encrypted archive
};

// The import's progress on standard error, for a person at a terminal:
// files, bytes, rate and time left, drawn at once and cleared at the end.
// It counts a file once it is done, so that the rate is that of the bytes
// copied and the time left includes the file being copied.
class ImportProgress {
 public:
  ImportProgress(Host& host, std::size_t files, std::uint64_t bytes)
      : line_([&host](std::string_view text) { host.WriteError(text); }, host.ErrorsAreWatched(),
              std::chrono::milliseconds(0)),
        files_(files), bytes_(bytes) {}

  // Clears the line, so that another line can be written in its place.
  void Clear() { line_.Clear(); }
  void Advance(std::size_t files, std::uint64_t bytes) {
    filesDone_ += files;
    bytesDone_ += bytes;
    line_.ShowFiles(filesDone_, files_, bytesDone_, bytes_);
  }

 private:
  ProgressLine line_;
  std::size_t files_;
  std::uint64_t bytes_;
  std::size_t filesDone_ = 0;
  std::uint64_t bytesDone_ = 0;
};

// What a file's line says of its archive.
std::string ArchiveFaultNote(ArchiveFault fault) {
  switch (fault) {
    case ArchiveFault::kNone: return {};
    case ArchiveFault::kDamaged: return " (damaged archive)";
    case ArchiveFault::kEncrypted: return " (encrypted description)";
  }
  return {};
}

// The summary line both kinds of import end with.
std::string SummaryOf(const Tally& tally, bool dryRun) {
  std::string summary = std::to_string(tally.added) + (dryRun ? " to add" : " added");
  if (tally.faulty > 0)
    summary += " (" + std::to_string(tally.faulty) + " from a damaged or encrypted archive)";
  summary += ", " + std::to_string(tally.skipped) + " skipped";
  // The skips that are no trouble: a later run takes the files or has them.
  std::vector<std::string> harmless;
  if (tally.alreadyImported > 0) harmless.push_back(std::to_string(tally.alreadyImported) + " already imported");
  if (tally.stillWritten > 0) harmless.push_back(std::to_string(tally.stillWritten) + " still being written");
  if (!harmless.empty())
    summary += " (" + harmless.front() + (harmless.size() > 1 ? ", " + harmless.back() : "") + ")";
  summary += ", " + std::to_string(tally.failed) + " failed";
  if (tally.notTried > 0) summary += ", " + std::to_string(tally.notTried) + " not tried";
  return summary;
}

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
      if (!host_.PassesFilesToPrograms()) {
        Complain(host_, "--scan is not supported on this system: the scanner could read the "
                        "copy only by a name, which another run could sweep away");
        return kImportUsage;
      }
      scanner_.emplace(host_, options_.scan, options_.scanSeconds);
    }
    if (!ReadImportTarget(host_, files_, options_, config_, uploaderName_)) return kImportUsage;
    if (!options_.logFile.empty() && !options_.dryRun) {
      const auto log = OpenLog();
      if (!log) {
        Complain(host_, "cannot open the log " + options_.logFile + ": " +
                            Reason(diagnostics::Failure(log.error().number, log.error().detail, false)));
        return kImportUsage;
      }
      log_ = *log;
    }
    try {
      // A board whose lock would not keep other machines out is refused
      // before any file is placed.
      if (!options_.dryRun) RefuseLockThatStaysHere(host_, config_.paths.DataDirectory());
    } catch (const RunRefusal& refusal) {
      Complain(host_, Reason(refusal.diagnostic));
      return kImportUsage;
    } catch (const RunFailure& failure) {
      Complain(host_, FailureReason(failure));
      return kImportUsage;
    }
    fallback_ = host_.BoardText(options_.description);
    try {
      PassOverFileDirectories(candidates);
    } catch (const RunFailure& failure) {
      Complain(host_, FailureReason(failure));
      return kImportUsage;
    }
    NameFiles(candidates);
    if (options_.dupes != ImportOptions::Dupes::kAllow) {
      DuplicatesForRun read = ReadDuplicatesForRun(
          host_, options_.dupes == ImportOptions::Dupes::kSkip, options_.dupesContent);
      if (!read.complaint.empty()) Complain(host_, read.complaint);
      if (read.endsRun) return kImportUsage;
      duplicates_ = std::move(read.duplicates);
    }
    if (options_.dryRun) {
      DryRun(candidates);
      WritePending();
    } else {
      std::uint64_t bytes = 0;
      for (const Candidate& c : candidates) bytes += c.size;
      ImportProgress bar(host_, candidates.size(), bytes);
      bar_ = &bar;
      for (std::size_t next = 0; next < candidates.size() && !stopped_;) {
        // An interruption stops the import between batches, never inside one.
        if ((interruption_ = host_.InterruptionAsked()) != 0) {
          tally_.notTried += static_cast<int>(candidates.size() - next);
          break;
        }
        next = ImportBatch(candidates, next);
      }
      bar_ = nullptr;
    }
    Print(host_, SummaryOf(tally_, options_.dryRun));
    if (interruption_ != 0) {
      Complain(host_, "interrupted: stopped after the batch it was writing");
      return 128 + interruption_;
    }
    if (tally_.failed > 0 || tally_.notTried > 0) return kImportFailed;
    return tally_.skipped > tally_.alreadyImported + tally_.stillWritten ? kImportSkipped : kImportDone;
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

  // Gives each file its name in the file directory, or a reason to skip it.
  // Two files of the import never get one name: the second is skipped, or
  // with --short-names gets a short name, as does a file whose name the
  // file directory holds with other bytes.
  void NameFiles(std::vector<Candidate>& candidates) {
    std::set<std::string> taken;
    for (Candidate& c : candidates) {
      if (!c.skipped.empty() || !c.failed.empty()) continue;
      if (c.unspellable && !options_.shortNames) {
        c.skipped = "its name holds a character DOS cannot take";
        continue;
      }
      try {
        Named(c, false);
      } catch (const RunFailure& failure) {
        c.failed = FailureReason(failure);
        continue;
      }
      // A name only this run knows cannot be given to another interpreter.
      if (c.unspellable && !c.aliasKnown && externalInterpreter_) {
        c.skipped = "its name holds a character DOS cannot take, and the interpreter that COMSPEC "
                    "names could not be given the name this run reaches it by; unset COMSPEC to "
                    "copy it with the built-in COPY, or rename it";
        continue;
      }
      const bool valid = IsValidShortFileName(c.baseName);
      if (valid && !taken.contains(c.baseName) &&
          (!options_.shortNames ||
           ComparePlaced(host_, config_, c.dosName, c.baseName) != PlacedCopy::kOther)) {
        taken.insert(c.baseName);
        continue;
      }
      if (!options_.shortNames) {
        c.skipped = valid ? "another file of this import takes the name " + c.baseName
                          : "not a DOS 8.3 name";
        continue;
      }
      c.skipped = "no short name is free (past ~9)";
      for (int n = 1; n <= 9; ++n) {
        const std::string name = ShortName(c.name, n);
        // A short name the file directory holds with these very bytes is
        // this file's, from an earlier import.
        if (taken.contains(name) ||
            ComparePlaced(host_, config_, c.dosName, name) == PlacedCopy::kOther)
          continue;
        taken.insert(name);
        c.baseName = name;
        c.skipped.clear();
        break;
      }
    }
  }

  // Gives `c` its DOS name through the drive of its directory; false when
  // every drive is held. Raises what mapping a drive raises.
  bool Named(Candidate& c, bool hold) {
    const auto root = drives_.RootOf(*c.hostDirectory, hold);
    if (!root) return false;
    c.dosName = *root + c.name;
    if (c.unspellable) {
      // The first alias of its own, free in its directory, names it.
      for (int n = 1;; ++n) {
        auto alias = host_.NameHostFile(*root, c.name, ShortName(c.name, n));
        if (!alias && alias.error().number == dos_error::kPathFileAccessError && n < 9) continue;
        c.dosName = Check(alias).dosName;
        c.aliasKnown = alias->known;
        break;
      }
    }
    return true;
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
    for (std::string& note : lists_.TakeNotes()) SayError(std::move(note));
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

  // What a move stopped before its end left of the source `c`, found as
  // `source`, when the source has exactly one other link: the file under
  // its name in the file directory (before its entry was written, or after
  // and before the source's link was removed), or a temporary file there
  // that the link had not yet been renamed from. Reads the catalogue's
  // names at most once per `names`.
  enum class MoveLeft { kNothing, kPlaced, kCatalogued, kTemporary };
  MoveLeft LeftByMove(const Candidate& c, const FileStatus& source,
                      std::optional<CataloguedNames>& names) {
    if (!options_.move || source.links != 2) return MoveLeft::kNothing;
    const auto placed = host_.Identify(config_.database.FileNamed(c.baseName));
    if (placed && placed->SameFileAs(source)) {
      if (!names) names = CataloguedNames::Read(files_, config_);
      return names->Contains(c.baseName) ? MoveLeft::kCatalogued : MoveLeft::kPlaced;
    }
    if (!temporaries_) {
      // Under the lock no run at work holds one: each is a stopped run's,
      // which the first placement into the directory sweeps.
      temporaries_.emplace();
      for (const DirectoryEntry& entry :
           Check(host_.ListDirectoryKinds(config_.database.FileDirectory())))
        if (entry.kind == EntryKind::kFile && IsTemporaryFileName(std::string_view(entry.name)))
          if (const auto file = host_.Identify(config_.database.FileNamed(entry.name)))
            temporaries_->push_back(*file);
    }
    for (const FileStatus& temporary : *temporaries_)
      if (temporary.SameFileAs(source)) return MoveLeft::kTemporary;
    return MoveLeft::kNothing;
  }
  // The temporary files of the file directory, looked at once a batch.
  std::optional<std::vector<FileStatus>> temporaries_;

  // What to do with a file whose name the file directory holds already.
  enum class There { kFree, kImported, kUncatalogued, kOther };

  // Reads the catalogue's names at most once per `names`.
  There Look(const Candidate& c, std::optional<CataloguedNames>& names) {
    switch (ComparePlaced(host_, config_, c.dosName, c.baseName)) {
      case PlacedCopy::kNone: return There::kFree;
      case PlacedCopy::kOther: return There::kOther;
      case PlacedCopy::kSame: break;
    }
    if (!names) names = CataloguedNames::Read(files_, config_);
    return names->Contains(c.baseName) ? There::kImported : There::kUncatalogued;
  }

  void DryRun(std::vector<Candidate>& candidates) {
    std::optional<CataloguedNames> names;
    for (Candidate& c : candidates) {
      if (!c.failed.empty()) {
        Fail(c, c.failed);
        continue;
      }
      if (!c.skipped.empty()) {
        Skip(c, c.skipped);
        continue;
      }
      There there = There::kOther;
      try {
        Named(c, false);
        if (options_.settleSeconds > 0 && StillBeingWritten(Check(host_.Identify(c.dosName)))) {
          StillWritten(c);
          continue;
        }
        if (options_.testArchives) {
          if (const ArchiveTest test = TestArchive(host_, c.dosName); !test.passed) {
            Skip(c, test.reason);
            continue;
          }
        }
        there = Look(c, names);
      } catch (const RunFailure& failure) {
        Fail(c, FailureReason(failure));
        continue;
      }
      switch (there) {
        case There::kImported: AlreadyImported(c); continue;
        case There::kOther:
          Skip(c, config_.database.FileNamed(c.baseName) + " is already in the database");
          continue;
        case There::kFree:
        case There::kUncatalogued: break;
      }
      std::string duplicate;
      try {
        duplicate = DuplicateOf(c);
      } catch (const RunFailure& failure) {
        Fail(c, FailureReason(failure));
        continue;
      }
      if (!duplicate.empty() && options_.dupes == ImportOptions::Dupes::kSkip) {
        Skip(c, "duplicate of " + duplicate);
        continue;
      }
      ++tally_.added;
      const Described described = Describe(c);
      if (!described.fault.empty()) ++tally_.faulty;
      Say("would add " + Shown(c.baseName) + " \"" + Shown(described.shortDescription) + "\"" +
          described.fault +
          (there == There::kUncatalogued ? " (placed already, not copied again)" : "") +
          DuplicateNote(duplicate));
    }
  }

  // The board's text as the sysop reads it, unless --raw asks for its bytes.
  std::string Shown(std::string_view board) {
    return options_.raw ? std::string(board) : host_.ShownText(board);
  }

  // Lines are held while the lock is, and written once it is released.
  void Say(std::string line) { pending_.push_back({false, std::move(line)}); }
  void SayError(std::string line) { pending_.push_back({true, std::move(line)}); }
  // A batch's lines go out in as few writes as keep their order between
  // standard output and standard error.
  void WritePending() {
    if (bar_ && !pending_.empty()) bar_->Clear();
    std::string run;
    bool runIsError = false;
    const auto flush = [&] {
      if (run.empty()) return;
      if (runIsError)
        host_.WriteError(run);
      else
        host_.WriteConsole(run);
      run.clear();
    };
    for (const auto& [error, line] : pending_) {
      if (error != runIsError) flush();
      runIsError = error;
      run += error ? Complaint(line) : Printed(line);
    }
    flush();
    pending_.clear();
  }

  void Skip(const Candidate& c, const std::string& why) {
    ++tally_.skipped;
    Say("skipped " + c.hostPath + ": " + why);
    Log(c, "skipped: " + why);
  }
  void AlreadyImported(const Candidate& c, const std::string& note = {}) {
    ++tally_.alreadyImported;
    Skip(c, "already imported as " + c.baseName + note);
  }
  // Whether --settle holds the file back: its status changed too recently
  // (a copy keeps the original's modification time, not its change time).
  bool StillBeingWritten(const FileStatus& file) {
    if (options_.settleSeconds <= 0) return false;
    return StillSettling(host_.NowNanoseconds(), file.changedNanoseconds, options_.settleSeconds);
  }
  void StillWritten(const Candidate& c) {
    ++tally_.stillWritten;
    Skip(c, "still being written");
  }
  void Fail(const Candidate& c, const std::string& why) {
    ++tally_.failed;
    Say("failed " + c.hostPath + ": " + why);
    Log(c, "failed: " + why);
  }

  // Writes one batch under the lock, then, the lock released, its lines
  // and the progress. Returns where the next batch starts.
  std::size_t ImportBatch(std::vector<Candidate>& candidates, std::size_t first) {
    if (scanner_ && !ScanAhead(candidates, first)) return first;
    std::uint64_t bytes = 0;
    const std::size_t next = WriteBatch(candidates, first, bytes);
    drives_.Release();
    scanned_.erase(scanned_.begin(), scanned_.lower_bound(next));
    if (stopped_) tally_.notTried += static_cast<int>(candidates.size() - next);
    WritePending();
    if (bar_) bar_->Advance(next - first, bytes);
    return next;
  }

  // Places files from `next` on under the lock until the batch is full,
  // catalogues them as one, and returns where the next batch starts;
  // `tried` gets the bytes of the files it went through.
  std::size_t WriteBatch(std::vector<Candidate>& candidates, std::size_t next,
                         std::uint64_t& tried) {
    UploadBatch batch(files_, config_, uploaderName_,
                      PlaceOptions{/*flushEach=*/false, /*placeholder=*/false});
    struct Placed {
      const Candidate* candidate;
      std::string shortDescription;
      bool inPlace;       // catalogued where a stopped run had placed it
      std::string fault;  // its archive's, said on its line
      std::string duplicate = {};  // what the board holds of it already
    };
    std::vector<Placed> placed;
    std::uint64_t bytes = 0;
    const auto started = std::chrono::steady_clock::now();
    BoardIdentities board;
    BoardIdentities boardOnly;  // the board's files and directories, no second links
    temporaries_.reset();
    try {
      const BoardLock& lock = batch.Lock();
      // An interruption that came while the lock was taken stops the import
      // here, with nothing of this batch written.
      if (host_.InterruptionAsked() != 0) return next;
      if (!lock.held()) SayError(Reason(diagnostics::NotLocked(lock.whyNotHeld())));
      // Said once a run, not once a batch.
      if (const std::string caution = lock.caution(); !caution.empty() && !cautioned_) {
        SayError(Reason(diagnostics::LockCaution(caution)));
        cautioned_ = true;
      }
      board = IdentifyBoard(files_, config_);
      boardOnly.files = board.files;
      boardOnly.directories = board.directories;
      board.linkedInto.insert(board.linkedInto.end(), fileDirectories_.begin(),
                              fileDirectories_.end());
    } catch (const RunRefusal& refusal) {
      Complain(host_, Reason(refusal.diagnostic));
      tally_.failed += static_cast<int>(candidates.size() - next);
      stopped_ = true;
      return candidates.size();
    } catch (const RunFailure& failure) {
      SayError(FailureReason(failure));
      tally_.failed += static_cast<int>(candidates.size() - next);
      stopped_ = true;
      return candidates.size();
    }
    // Read under the lock, when a file is found placed already.
    std::optional<CataloguedNames> names;
    bool flushBegun = false;
    for (; next < candidates.size(); ++next) {
      Candidate& c = candidates[next];
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (!batch.empty() && (batch.size() >= limits_.files || bytes + c.size > limits_.bytes ||
                             elapsed >= limits_.seconds))
        break;
      if (scanner_ && !scanLooked_.contains(next)) break;  // its scan comes before the next batch
      if (c.skipped.empty() && c.failed.empty()) {
        // Its drive stays until the batch is catalogued: a moved source is
        // deleted by that name.
        try {
          if (!Named(c, true)) {
            if (!batch.empty()) break;  // every drive is the batch's
            drives_.Release();         // held only by files not placed
            Named(c, true);
          }
        } catch (const RunFailure& failure) {
          tried += c.size;
          Fail(c, FailureReason(failure));
          continue;
        }
      }
      tried += c.size;
      if (!c.failed.empty()) {
        Fail(c, c.failed);
        continue;
      }
      if (!c.skipped.empty()) {
        Skip(c, c.skipped);
        continue;
      }
      try {
        // Held open from here to its copy: each step reads the file this
        // open found, and none looks at its name again.
        const WatchedSource watched = WatchUploadSource(files_, c.dosName);
        const FileStatus& source = watched.status();
        const bool measured = c.size == source.size;
        c.size = source.size;
        // A length first told now may not fit the batch.
        if (!measured && !batch.empty() && bytes + c.size > limits_.bytes) break;
        if (StillBeingWritten(source)) {
          StillWritten(c);
          continue;
        }
        if (options_.testArchives) {
          if (const ArchiveTest test = TestArchive(host_, c.dosName); !test.passed) {
            Skip(c, test.reason);
            continue;
          }
        }
        // A second link that a stopped move left is the move's own work,
        // taken up where it stopped: the placed file is catalogued where
        // it lies (the source's link goes once the entry is written), a
        // catalogued one's source link goes now, and a temporary's bytes
        // are placed anew. It is still no board file, nor in the board's
        // directories; every other second link is refused.
        const MoveLeft left = LeftByMove(c, source, names);
        RefuseBoardFileAsSource(files_, c.dosName, source,
                                left == MoveLeft::kNothing ? board : boardOnly);
        const There there = Look(c, names);
        if (there == There::kImported) {
          if (left == MoveLeft::kCatalogued) {
            DeleteSource(files_, c.dosName, source);
            AlreadyImported(c, "; the move that placed it had left its source, which is removed now");
          } else {
            AlreadyImported(c);
          }
          continue;
        }
        const std::string duplicate = DuplicateOf(c);
        if (!duplicate.empty() && options_.dupes == ImportOptions::Dupes::kSkip) {
          Skip(c, "duplicate of " + duplicate);
          continue;
        }
        const Described described = Describe(c, &watched);
        const UploadItem item{options_.move ? UploadMode::kMove : UploadMode::kCopy, c.dosName,
                              c.baseName, described.shortDescription, described.longDescription};
        const bool inPlace = there == There::kUncatalogued && source.size <= kLongestBoardFile;
        if (inPlace)
          batch.CatalogueInPlace(item, source, static_cast<std::int32_t>(source.size));
        else if (scanner_ && !PlaceScanned(batch, c, item, source, next))
          continue;
        else if (!scanner_)
          batch.Place(item, source, {}, watched.id());
        placed.push_back(Placed{&c, described.shortDescription, inPlace, described.fault, duplicate});
        bytes += source.size;
        // Half full: the volume begins to take the copies made so far while
        // the rest are placed, so that the batch's flush waits for less.
        if (!flushBegun && (2 * batch.size() >= limits_.files || 2 * bytes >= limits_.bytes)) {
          flushBegun = true;
          (void)host_.StartFlushingVolumeOf(config_.database.FileNamed(c.baseName));
        }
      } catch (const RunRefusal& refusal) {
        if (refusal.blame == Blame::kThisFile)
          Skip(c, Reason(refusal.diagnostic));
        else
          Fail(c, Reason(refusal.diagnostic));
      } catch (const RunFailure& failure) {
        Fail(c, FailureReason(failure));
      }
    }
    if (batch.empty()) return next;

    try {
      const std::int32_t first =
          batch.Commit([&](const UploadItem& item, const RunFailure& failure) {
            const auto stays = std::find_if(placed.begin(), placed.end(), [&](const Placed& p) {
              return p.candidate->dosName == item.source;
            });
            SayError((stays == placed.end() ? item.source : stays->candidate->hostPath) +
                     " is catalogued but stays: " + FailureReason(failure));
          });
      for (std::size_t i = 0; i < placed.size(); ++i) {
        ++tally_.added;
        if (!placed[i].fault.empty()) ++tally_.faulty;
        Log(*placed[i].candidate, "added #" + std::to_string(WrappingAdd(first, static_cast<std::int32_t>(i))));
        Say("added " + Shown(placed[i].candidate->baseName) + " #" +
            std::to_string(WrappingAdd(first, static_cast<std::int32_t>(i))) + " \"" +
            Shown(TrimText(placed[i].shortDescription)) + "\"" + placed[i].fault +
            (placed[i].inPlace ? " (placed already, not copied again)" : "") +
            DuplicateNote(placed[i].duplicate));
      }
    } catch (const RunFailure& failure) {
      // A board file refused a write: the whole batch is taken back, and
      // the import ends.
      const bool catalogued = batch.catalogued();
      batch.Abandon();
      if (!catalogued) tally_.failed += static_cast<int>(placed.size());
      SayError(FailureReason(failure) + (catalogued ? "; the batch is catalogued" : ""));
      stopped_ = true;
    }
    return next;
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
        Named(c, false);
        if (StillBeingWritten(Check(host_.Identify(c.dosName))) ||
            ComparePlaced(host_, config_, c.dosName, c.baseName) == PlacedCopy::kSame) {
          unscanned_.insert(i);
          continue;
        }
      } catch (const RunFailure&) {
        continue;  // said when the batch tries it
      }
      ScanOutcome outcome = scanner_->Scan(c.dosName, config_.database.FileDirectory(), c.hostPath);
      for (std::string& line : outcome.said) SayError(std::move(line));
      switch (outcome.kind) {
        case ScanOutcome::kAccepted: scanned_.emplace(i, std::move(outcome.copy)); break;
        case ScanOutcome::kRefused: c.skipped = outcome.reason; break;
        case ScanOutcome::kFailed: c.failed = outcome.reason; break;
      }
    }
    WritePending();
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
        StillWritten(c);
      else
        Skip(c, "not scanned");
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
  Configuration config_;
  std::string uploaderName_;
  std::string fallback_;
  DescriptionLists lists_;
  bool externalInterpreter_;  // COMSPEC names the interpreter that copies
  Tally tally_;
  bool stopped_ = false;
  bool cautioned_ = false;  // the lock file's caution is said
  std::vector<std::string> fileDirectories_;  // every database's, by its DOS name
  int interruption_ = 0;  // the interruption that stopped the import
  ImportProgress* bar_ = nullptr;
  std::vector<std::pair<bool, std::string>> pending_;  // (to standard error, line)
  FileId log_ = -1;  // the log the outcomes go to, open for appending
  bool logFailed_ = false;

 public:
  ~Importer() {
    if (log_ >= 0) (void)host_.Close(log_);
  }

 private:
  // Opens --log's file (from where the program started) for appending,
  // creating it, through a drive named to its directory. The log is the
  // file of that very name and this user's own, and never a file of the
  // board, which a line appended would tear. Refuses with 75 and why: a
  // symbolic link; a name its directory also holds in another case (its
  // DOS name would reach either); a board file's name in the board file's
  // directory, or a file directory; then, by the open file, one another
  // user owns or that is a board file under another name.
  Expected<FileId> OpenLog() {
    const auto refused = [](std::string why) {
      return HostError{dos_error::kPathFileAccessError, 0, std::move(why)};
    };
    const auto [directory, name] = SplitHostPath(options_.logFile);
    const auto mapped = drives_.Map(directory);
    if (!mapped) return mapped.error();
    if (!mapped->directory) return HostError{dos_error::kPathNotFound, 0, directory + " is no directory"};
    const auto entries = host_.ListDirectoryKinds(mapped->dosName);
    if (!entries) return entries.error();
    for (const DirectoryEntry& entry : *entries) {
      if (entry.name == name) {
        if (entry.kind == EntryKind::kLink) return refused("it is a symbolic link");
      } else if (ascii::EqualsIgnoringCase(entry.name, name)) {
        return refused("its directory holds " + entry.name +
                       " too, which the name may reach as well; name a log no other file there "
                       "has in any case");
      }
    }
    const auto folder = host_.Identify(mapped->dosName);
    if (!folder) return folder.error();
    // The board's files by name first, so that none missing is made.
    std::vector<std::string> boardFiles = {"MAIN.CFG", "SYSPATHS.CFG", "DATABASE.CFG",
                                           config_.paths.UserFile(), config_.paths.SequenceFile(),
                                           config_.paths.StatsFile()};
    try {
      {
        // Closed before the file directories are read: one board file is
        // open at a time.
        Probe probe = files_.ProbeFile("DATABASE.CFG", DatabaseConfig::kLength);
        DatabaseConfig database;
        for (std::uint32_t n = 1; n <= probe.length / DatabaseConfig::kLength; ++n) {
          probe.file.ReadRecord(n, database.bytes);
          const std::string named = TrimText(FieldView(database.bytes, DatabaseConfig::kDatabaseName));
          boardFiles.push_back(config_.paths.CatalogueOf(named));
          boardFiles.push_back(config_.paths.StoreOf(named));
        }
      }
      for (const std::string& file : boardFiles) {
        const auto holder = host_.Identify(DirectoryOfDosName(file));
        if (holder && holder->SameFileAs(*folder) && ascii::EqualsIgnoringCase(LastComponentOf(file), name))
          return refused("it is the board's " + file + ", which a line appended would tear");
      }
      for (const FileDirectory& area : FileDirectories(files_))
        if (area.status.SameFileAs(*folder))
          return refused("it lies in the file directory of database " + area.database +
                         ", whose files are the board's");
    } catch (const RunFailure& failure) {
      return HostError{failure.number, 0, failure.detail};
    }
    const auto opened =
        host_.Open(mapped->dosName + name, OpenKind::kAppend, Access::kWrite, Sharing::kShared);
    if (!opened) return opened.error();
    std::string why;
    if (opened->status.ownedByAnother) {
      why = "another user owns it";
    } else {
      for (const std::string& file : boardFiles)
        if (const auto found = host_.Identify(file); found && found->SameFileAs(opened->status))
          why = "it is the board's " + file + " under another name, which a line appended would tear";
    }
    if (why.empty()) return opened->id;
    (void)host_.Close(opened->id);
    return refused(why);
  }

  // One line per outcome, written whole by one append (O_APPEND), so that
  // runs sharing the log never mix their lines: the local time, the
  // database, the DOS name, the outcome, the source.
  void Log(const Candidate& c, const std::string& outcome) {
    if (log_ < 0 || options_.dryRun) return;
    const LocalTime t = host_.Now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    std::string line = std::string(stamp) + "\t" + options_.database + "\t" + c.baseName + "\t" + outcome +
                       "\t" + c.hostPath + "\n";
    for (char& b : line)
      if (static_cast<unsigned char>(b) < 0x20 && b != '\t' && &b != &line.back()) b = '?';
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    if (!host_.Append(log_, bytes) && !logFailed_) {
      logFailed_ = true;
      SayError("cannot write the log " + options_.logFile);
    }
  }
};

// quillet-import --adopt: the files of the database's file directory that
// no entry names, catalogued where they lie (AdoptFiles), a batch under
// each hold of the lock. Nothing is copied, moved, renamed or created; a
// batch whose write fails leaves its files as they are, uncatalogued.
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
    try {
      if (!Collect(found)) return kImportUsage;
    } catch (const RunFailure& failure) {
      Complain(host_, FailureReason(failure));
      return kImportUsage;
    }
    for (std::size_t next = 0; next < found.size() && !stopped_;) {
      // An interruption stops the adoption between batches, never inside one.
      if ((interruption_ = host_.InterruptionAsked()) != 0) {
        tally_.notTried += static_cast<int>(found.size() - next);
        break;
      }
      next = AdoptBatch(found, next);
      for (const std::string& line : lines_) Print(host_, line);
      lines_.clear();
    }
    Print(host_, SummaryOf(tally_, options_.dryRun));
    if (interruption_ != 0) {
      Complain(host_, "interrupted: stopped after the batch it was writing");
      return 128 + interruption_;
    }
    if (tally_.failed > 0 || tally_.notTried > 0) return kImportFailed;
    return tally_.skipped > tally_.alreadyImported ? kImportSkipped : kImportDone;
  }

 private:
  // A file of the file directory to adopt, or the reason it is not.
  struct Found {
    std::string name;      // as the file system spells it
    std::string hostPath;  // for the sysop's eyes
    std::string skipped;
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
    const FileStatus fileDirectory = Check(host_.Identify(directory));
    const std::string shownDirectory = host_.HostPathOf(directory);
    std::vector<std::pair<std::string, bool>> names;  // (name, listed with its directory)
    bool whole = options_.paths.empty();
    Drives drives(host_, hostOptions_);
    for (const std::string& path : options_.paths) {
      const auto mapped = drives.Map(path);
      if (!mapped && mapped.error().number == dos_error::kFileNotFound) {
        Complain(host_, path + ": no such file or directory");
        return false;
      }
      const std::string root = mapped ? mapped->dosName.substr(0, 3) : std::string();
      const auto there = mapped ? host_.Identify(root) : Expected<FileStatus>(mapped.error());
      if (!there || !there->SameFileAs(fileDirectory)) {
        Complain(host_, path + " is not in the file directory of database " + options_.database +
                            " (" + shownDirectory + "); --adopt takes only the files that lie there");
        return false;
      }
      if (mapped->directory) whole = true;
      else names.emplace_back(mapped->dosName.substr(3), false);
    }
    if (whole)
      for (const DirectoryEntry& entry : Check(host_.ListDirectory(directory)))
        if (entry.kind == EntryKind::kFile) names.emplace_back(entry.name, true);
    // In the order the board's listings show names; a name on the command
    // line before the same name listed.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
      return std::tuple(ascii::UpperCased(a.first), a.first, a.second) <
             std::tuple(ascii::UpperCased(b.first), b.first, b.second);
    });
    const CataloguedNames catalogued = CataloguedNames::Read(files_, config_);
    const BoardIdentities board = IdentifyBoard(files_, config_);
    std::set<std::string> seen;  // named on the command line and listed too: once, as named
    for (const auto& [name, listed] : names) {
      if (!seen.insert(name).second) continue;
      if (IsDescriptionList(name) || IsTemporaryFileName(std::string_view(name))) continue;
      const bool named = catalogued.Contains(name);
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
      const std::string text = description.source == DescriptionSource::kDefault
                                   ? description.text
                                   : host_.BoardTextOfFile(description.text);
      const FileDescription composed = Compose(text, FileEntry::kShortDescription.width);
      items.push_back(AdoptItem{ascii::UpperCased(file.name), composed.shortDescription,
                                LongDescriptionOf(composed.longLines)});
      chosen.push_back(Chosen{&file, ArchiveFaultNote(description.archiveFault)});
    }
    if (items.empty()) return next;
    if (options_.dryRun) {
      for (std::size_t i = 0; i < items.size(); ++i) Added(items[i], 0, chosen[i].fault);
      return next;
    }
    try {
      const Adopted adopted = AdoptFiles(files_, config_, uploaderName_, items);
      if (!adopted.notLocked.empty()) Complain(host_, Reason(diagnostics::NotLocked(adopted.notLocked)));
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

// The exit code, made a failure where standard output refused what the
// import wrote there: its lines are the import's result.
int Checked(Host& host, int code) {
  if (!host.ConsoleFailed()) return code;
  Complain(host, "cannot write standard output");
  return kImportFailed;
}

}  // namespace

int RunImport(int argc, char** argv, HostOptions options, const BatchLimits& limits,
              const HostMaker& makeHost) {
  ImportOptions import;
  Said said;
  const Parsed parsed = ParseOptions(argc, argv, import, said);
  if (!import.board.empty()) options.workingDirectory = import.board;
  options.stopsBetweenBatches = true;
  std::shared_ptr<Host> host = makeHost(options);
  for (const std::string& line : said.output) Print(*host, line);
  for (const std::string& line : said.errors) Complain(*host, line);
  switch (parsed) {
    case Parsed::kDone: return Checked(*host, kImportDone);
    case Parsed::kWrong: return kImportUsage;
    case Parsed::kRun: break;
  }
  if (const std::string refused = EnterBoard(host, options, makeHost, import.board); !refused.empty()) {
    Complain(*host, refused);
    return kImportUsage;
  }
  if (import.adopt) return Checked(*host, Adopter(*host, options, import, limits).Run());
  // Each directory is named to the board through a drive of its own.
  std::vector<Candidate> candidates;
  Drives drives(*host, options);
  if (!drives.any()) {
    Complain(*host, "no drive letter is left: the environment maps every one from D to Z");
    return kImportUsage;
  }
  for (const std::string& path : import.paths) {
    const auto mapped = drives.Map(path);
    if (!mapped && mapped.error().number == dos_error::kFileNotFound) {
      Complain(*host, path + ": no such file or directory");
      return kImportUsage;
    }
    if (!mapped) {
      // There, but not to be reached: a failure of this PATH, with its reason.
      Candidate unreachable;
      unreachable.hostPath = path;
      unreachable.failed = "cannot reach it: " + Reason(diagnostics::Failure(
                                                     mapped.error().number, mapped.error().detail, false));
      candidates.push_back(std::move(unreachable));
      continue;
    }
    try {
      // The lengths are wanted at once for a dry run's lines, the scans'
      // batches and the progress a person watches; else each file's own
      // look at its turn tells it.
      Collect(*host, drives, *mapped, import.recursive,
              import.dryRun || !import.scan.empty() || host->ErrorsAreWatched(), candidates);
    } catch (const RunFailure& failure) {
      candidates.push_back(Unlisted(mapped->hostPath, failure));
    }
  }
  Importer importer(*host, drives, import, limits, !options.comspec.empty());
  return Checked(*host, importer.Run(std::move(candidates)));
}

}  // namespace quillet
