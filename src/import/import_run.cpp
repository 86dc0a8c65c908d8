#include "import/import_run.h"

#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "describe/description.h"
#include "describe/description_text.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/host_factory.h"
#include "platform/progress_line.h"
#include "support/record_file.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "upload/batch.h"
#include "upload/catalogue.h"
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

void Print(Host& host, const std::string& line) { host.WriteConsole(line + "\n"); }
void Complain(Host& host, const std::string& line) {
  host.WriteError(std::string(kProgram) + ": " + line + "\n");
}

// A refusal's or a failure's words, without the program's name.
std::string Reason(std::string_view diagnostic) {
  constexpr std::string_view prefix = "quillet: ";
  if (diagnostic.starts_with(prefix)) diagnostic.remove_prefix(prefix.size());
  return std::string(diagnostic);
}

std::string FailureReason(const RunFailure& failure) {
  return Reason(diagnostics::Failure(failure.number, failure.detail, false));
}

void PrintHelp(Said& said) {
  for (const char* line : {
           "Usage: quillet-import [OPTION]... DATABASE PATH...",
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
           "  --uploader NAME     credit the uploads to this user of USERFILE.DAT",
           "  --help, --version",
           "",
           "Exit status: 0 all added; 1 some skipped; 3 some failed; 2 the command",
           "line or the board is wrong. See quillet-import(1)."})
    said.output.emplace_back(line);
}

enum class Parsed { kRun, kDone, kWrong };

Parsed ParseOptions(int argc, char** argv, ImportOptions& options, Said& said) {
  enum { kBoard = 1, kRecursive, kMove, kDryRun, kShortNames, kDescription, kUploader, kHelp,
         kVersion };
  static const option kOptions[] = {
      {"board", required_argument, nullptr, kBoard},
      {"recursive", no_argument, nullptr, kRecursive},
      {"move", no_argument, nullptr, kMove},
      {"dry-run", no_argument, nullptr, kDryRun},
      {"short-names", no_argument, nullptr, kShortNames},
      {"description", required_argument, nullptr, kDescription},
      {"uploader", required_argument, nullptr, kUploader},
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
  if (argc - optind < 2) {
    said.errors.emplace_back("give the database and at least one path; see quillet-import --help");
    return Parsed::kWrong;
  }
  options.database = ascii::UpperCased(argv[optind++]);
  for (; optind < argc; ++optind) options.paths.emplace_back(argv[optind]);
  return Parsed::kRun;
}

bool IsDescriptionList(std::string_view name) {
  return ascii::EqualsIgnoringCase(name, "FILES.BBS") ||
         ascii::EqualsIgnoringCase(name, "DESCRIPT.ION");
}

// One file to import, named to the board through a drive of the import's
// own.
struct Candidate {
  std::string hostPath;  // for the sysop's eyes
  std::string name;      // its own name, as the file system spells it
  std::string dosName;   // "Y:\\SUB\\GAME.ZIP"
  std::string baseName;  // the name it gets in the file directory
  std::uint64_t size = 0;
  std::string skipped;   // why it is not imported, when it is not
};

bool IsDosComponent(std::string_view name) {
  return name.find(' ') == std::string_view::npos && static_cast<bool>(ParseDosName(name));
}

std::string InDosDirectory(const std::string& directory, std::string_view name) {
  return directory + (directory.ends_with('\\') ? "" : "\\") + std::string(name);
}

Candidate FileCandidate(std::string hostPath, std::string_view name, std::string dosName,
                        std::uint64_t size, bool dosPath) {
  Candidate candidate;
  candidate.hostPath = std::move(hostPath);
  candidate.name = std::string(name);
  candidate.dosName = std::move(dosName);
  candidate.baseName = ascii::UpperCased(name);
  candidate.size = size;
  if (!dosPath || !IsDosComponent(name)) candidate.skipped = "its path holds a name DOS cannot take";
  return candidate;
}

// The regular files of the directory `dosDirectory` (at `hostDirectory`),
// and with `recursive` those of its subdirectories; links are passed over.
// A subdirectory whose name DOS cannot take cannot be named to the board,
// and is skipped as a whole. Raises a directory that cannot be listed, as
// an import that went on would miss its files without a word.
void CollectDirectory(Host& host, const std::string& dosDirectory, const std::string& hostDirectory,
                      bool recursive, std::vector<Candidate>& candidates) {
  const auto entries = Check(host.ListDirectory(dosDirectory));
  for (const DirectoryEntry& entry : entries) {
    const std::string hostPath = hostDirectory + (hostDirectory.ends_with('/') ? "" : "/") + entry.name;
    if (entry.kind == EntryKind::kFile) {
      if (IsDescriptionList(entry.name)) continue;
      candidates.push_back(FileCandidate(hostPath, entry.name, InDosDirectory(dosDirectory, entry.name),
                                         entry.size, true));
    } else if (entry.kind == EntryKind::kDirectory && recursive) {
      if (IsDosComponent(entry.name)) {
        CollectDirectory(host, InDosDirectory(dosDirectory, entry.name), hostPath, true, candidates);
      } else {
        Candidate whole = FileCandidate(hostPath + "/", entry.name, {}, 0, false);
        candidates.push_back(std::move(whole));
      }
    }
  }
}

// The files of one PATH argument, which `mapped` names to the board.
void Collect(Host& host, const MappedPath& mapped, bool recursive,
             std::vector<Candidate>& candidates) {
  const std::size_t first = candidates.size();
  if (mapped.directory) {
    CollectDirectory(host, mapped.dosName, mapped.hostPath, recursive, candidates);
  } else {
    const std::string_view name = LastComponentOf(mapped.dosName);
    if (IsDescriptionList(name)) return;
    const FileStatus found = Check(host.Identify(mapped.dosName));
    candidates.push_back(FileCandidate(mapped.hostPath, name, mapped.dosName, found.size, true));
  }
  // In name order, as the paths spell them.
  std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(first), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.hostPath < b.hostPath; });
}

// Whether the files `a` and `b` name hold the same bytes; false where
// either cannot be read.
bool SameBytes(Host& host, std::string_view a, std::string_view b) {
  const auto left = host.OpenExisting(a);
  if (!left) return false;
  const auto right = host.OpenExisting(b);
  bool same = right && left->status.size == right->status.size;
  std::vector<std::uint8_t> x(1 << 16), y(1 << 16);
  for (std::uint64_t at = 0; same && at < left->status.size; at += x.size()) {
    const auto l = host.ReadAt(left->id, at, x);
    const auto r = host.ReadAt(right->id, at, y);
    same = l && r && *l == *r && std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(*l), y.begin());
    if (l && *l == 0) break;
  }
  // Only read: a failing close loses nothing.
  (void)host.Close(left->id);
  if (right) (void)host.Close(right->id);
  return same;
}

// Whether the file directory holds a file of that name that is not empty.
bool IsTaken(Host& host, const std::string& name) {
  const auto there = host.Identify(name);
  return there && there->size > 0;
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

struct Tally {
  int added = 0, skipped = 0, failed = 0;
};

// The import's progress on standard error, for a person at a terminal:
// files, bytes, rate and time left, drawn at once and cleared at the end.
class ImportProgress {
 public:
  ImportProgress(Host& host, std::size_t files, std::uint64_t bytes)
      : line_([&host](std::string_view text) { host.WriteError(text); }, host.ErrorsAreWatched(),
              std::chrono::milliseconds(0)),
        files_(files), bytes_(bytes) {}

  void Advance(std::uint64_t bytes) {
    ++filesDone_;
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

class Importer {
 public:
  Importer(Host& host, const ImportOptions& options, const BatchLimits& limits)
      : host_(host), files_(host), options_(options), limits_(limits), lists_(host) {
    host_.FlushEachPlacement(false);
  }

  int Run(std::vector<Candidate> candidates) {
    try {
      config_ = ReadBoardRecords(files_);
      FindDatabase(files_, options_.database, config_);
      uploaderName_ = config_.user.UserName();
      if (options_.uploader) {
        const auto found = FindUploader(files_, config_, *options_.uploader);
        if (!found) {
          Complain(host_, "no user of " + config_.paths.UserFile() + " is named " + *options_.uploader);
          return kImportUsage;
        }
        uploaderName_ = *found;
      }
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
    NameFiles(candidates);
    if (options_.dryRun) {
      DryRun(candidates);
    } else {
      std::uint64_t bytes = 0;
      for (const Candidate& c : candidates) bytes += c.size;
      ImportProgress bar(host_, candidates.size(), bytes);
      bar_ = &bar;
      for (std::size_t next = 0; next < candidates.size() && !stopped_;)
        next = ImportBatch(candidates, next);
      bar_ = nullptr;
    }
    Print(host_, std::to_string(tally_.added) + (options_.dryRun ? " to add, " : " added, ") +
          std::to_string(tally_.skipped) + " skipped, " + std::to_string(tally_.failed) +
          " failed");
    if (tally_.failed > 0) return kImportFailed;
    return tally_.skipped > 0 ? kImportSkipped : kImportDone;
  }

 private:
  // Gives each file its name in the file directory, or a reason to skip it.
  void NameFiles(std::vector<Candidate>& candidates) {
    std::set<std::string> taken;
    for (Candidate& c : candidates) {
      if (!c.skipped.empty()) continue;
      if (IsValidShortFileName(c.baseName)) {
        taken.insert(c.baseName);
        continue;
      }
      if (!options_.shortNames) {
        c.skipped = "not a DOS 8.3 name";
        continue;
      }
      c.skipped = "no short name is free (past ~9)";
      for (int n = 1; n <= 9; ++n) {
        const std::string name = ShortName(c.name, n);
        if (taken.contains(name)) continue;
        const std::string there = config_.database.FileNamed(name);
        if (IsTaken(host_, there)) {
          if (SameBytes(host_, c.dosName, there)) {
            c.skipped = "already imported as " + name;
            break;
          }
          continue;
        }
        taken.insert(name);
        c.baseName = name;
        c.skipped.clear();
        break;
      }
    }
  }

  struct Described {
    std::string shortDescription;
    std::string longDescription;
  };

  Described Describe(const Candidate& c) {
    const FoundDescription found = FindDescription(host_, c.dosName, lists_, fallback_);
    const FileDescription text = Compose(found.text, FileEntry::kShortDescription.width);
    return Described{text.shortDescription, LongDescriptionOf(text.longLines)};
  }

  void DryRun(const std::vector<Candidate>& candidates) {
    for (const Candidate& c : candidates) {
      if (!c.skipped.empty()) {
        Skip(c, c.skipped);
        continue;
      }
      if (IsTaken(host_, config_.database.FileNamed(c.baseName))) {
        Skip(c, config_.database.FileNamed(c.baseName) + " is already in the database");
        continue;
      }
      ++tally_.added;
      Print(host_, "would add " + c.baseName + " \"" + Describe(c).shortDescription + "\"");
    }
  }

  void Skip(const Candidate& c, const std::string& why) {
    ++tally_.skipped;
    Print(host_, "skipped " + c.hostPath + ": " + why);
  }
  void Fail(const Candidate& c, const std::string& why) {
    ++tally_.failed;
    Print(host_, "failed " + c.hostPath + ": " + why);
  }

  // Places files from `next` on under the lock until the batch is full,
  // catalogues them as one, and returns where the next batch starts.
  std::size_t ImportBatch(const std::vector<Candidate>& candidates, std::size_t next) {
    UploadBatch batch(files_, config_, uploaderName_,
                      PlaceOptions{/*flushEach=*/false, /*placeholder=*/false});
    struct Placed {
      const Candidate* candidate;
      std::string shortDescription;
    };
    std::vector<Placed> placed;
    std::uint64_t bytes = 0;
    const auto started = std::chrono::steady_clock::now();
    BoardIdentities board;
    try {
      if (const BoardLock& lock = batch.Lock(); !lock.held())
        Complain(host_, Reason(diagnostics::NotLocked(lock.whyNotHeld())));
      board = IdentifyBoard(files_, config_);
    } catch (const RunRefusal& refusal) {
      Complain(host_, Reason(refusal.diagnostic));
      tally_.failed += static_cast<int>(candidates.size() - next);
      stopped_ = true;
      return candidates.size();
    } catch (const RunFailure& failure) {
      Complain(host_, FailureReason(failure));
      tally_.failed += static_cast<int>(candidates.size() - next);
      stopped_ = true;
      return candidates.size();
    }
    for (; next < candidates.size(); ++next) {
      const Candidate& c = candidates[next];
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (!batch.empty() && (batch.size() >= limits_.files || bytes + c.size > limits_.bytes ||
                             elapsed >= limits_.seconds))
        break;
      if (bar_) bar_->Advance(c.size);
      if (!c.skipped.empty()) {
        Skip(c, c.skipped);
        continue;
      }
      try {
        const FileStatus source = ProbeUploadSource(files_, c.dosName);
        RefuseBoardFileAsSource(files_, c.dosName, source, board);
        const Described described = Describe(c);
        batch.Place(UploadItem{options_.move ? UploadMode::kMove : UploadMode::kCopy, c.dosName,
                               c.baseName, described.shortDescription, described.longDescription},
                    source);
        placed.push_back(Placed{&c, described.shortDescription});
        bytes += source.size;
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
            Complain(host_, (stays == placed.end() ? item.source : stays->candidate->hostPath) +
                                " is catalogued but stays: " + FailureReason(failure));
          });
      for (std::size_t i = 0; i < placed.size(); ++i) {
        ++tally_.added;
        Print(host_, "added " + placed[i].candidate->baseName + " #" +
                         std::to_string(WrappingAdd(first, static_cast<std::int32_t>(i))) + " \"" +
                         TrimText(placed[i].shortDescription) + "\"");
      }
    } catch (const RunFailure& failure) {
      // A board file refused a write: the whole batch is taken back, and
      // the import ends.
      const bool catalogued = batch.catalogued();
      batch.Abandon();
      if (!catalogued) tally_.failed += static_cast<int>(placed.size());
      Complain(host_, FailureReason(failure) + (catalogued ? "; the batch is catalogued" : ""));
      stopped_ = true;
    }
    return next;
  }

  Host& host_;
  BoardFiles files_;
  const ImportOptions& options_;
  BatchLimits limits_;
  Configuration config_;
  std::string uploaderName_;
  std::string fallback_;
  DescriptionLists lists_;
  Tally tally_;
  bool stopped_ = false;
  ImportProgress* bar_ = nullptr;
};

}  // namespace

std::string ShortName(std::string_view longName, int number) {
  const auto dot = longName.rfind('.');
  std::string stem(longName.substr(0, dot));
  std::string extension = dot == std::string_view::npos ? "" : std::string(longName.substr(dot + 1));
  auto valid = [](std::string text) {
    std::string made;
    for (const char c : text) {
      if (c == '.' || c == ' ') continue;
      const std::string one(1, ascii::ToUpper(c));
      made += IsValidShortFileName(one) ? one : "_";
    }
    return made;
  };
  stem = valid(stem).substr(0, 6);
  extension = valid(extension).substr(0, 3);
  if (stem.empty()) stem = "_";
  std::string name = stem + "~" + std::to_string(number);
  if (!extension.empty()) name += "." + extension;
  return name;
}

namespace {

// The exit code, made a failure where standard output refused what the
// import wrote there: its lines are the import's result.
int Checked(Host& host, int code) {
  if (!host.ConsoleFailed()) return code;
  Complain(host, "cannot write standard output");
  return kImportFailed;
}

}  // namespace

std::shared_ptr<Host> MachineHost(HostOptions options) { return StartProgramHost(std::move(options)); }

int RunImport(int argc, char** argv, HostOptions options, const BatchLimits& limits,
              const HostMaker& makeHost) {
  ImportOptions import;
  Said said;
  const Parsed parsed = ParseOptions(argc, argv, import, said);
  if (!import.board.empty()) options.workingDirectory = import.board;
  const std::shared_ptr<Host> host = makeHost(options);
  for (const std::string& line : said.output) Print(*host, line);
  for (const std::string& line : said.errors) Complain(*host, line);
  switch (parsed) {
    case Parsed::kDone: return Checked(*host, kImportDone);
    case Parsed::kWrong: return kImportUsage;
    case Parsed::kRun: break;
  }
  if (const auto board = host->Identify("."); !board) {
    Complain(*host, "cannot enter the board's directory " + import.board + ": " +
                        (board.error().detail.empty() ? "no such directory" : board.error().detail));
    return kImportUsage;
  }
  // Each PATH is named to the board through a drive of its own, from Z
  // down, skipping the drives the environment maps.
  std::vector<Candidate> candidates;
  char letter = 'Z';
  for (const std::string& path : import.paths) {
    while (letter >= 'D' && options.MapsDrive(letter)) --letter;
    if (letter < 'D') {
      Complain(*host, "no drive letter is left for " + path);
      return kImportUsage;
    }
    const auto mapped = host->MapDrive(letter, path);
    if (!mapped) {
      Complain(*host, path + ": no such file or directory");
      return kImportUsage;
    }
    try {
      Collect(*host, *mapped, import.recursive, candidates);
    } catch (const RunFailure& failure) {
      Complain(*host, "cannot read " + path + ": " + FailureReason(failure));
      return kImportFailed;
    }
    --letter;
  }
  Importer importer(*host, import, limits);
  return Checked(*host, importer.Run(std::move(candidates)));
}

}  // namespace quillet
