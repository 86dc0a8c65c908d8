#include "import/import_run.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "describe/description.h"
#include "describe/description_text.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/host_factory.h"
#include "support/record_file.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "upload/catalogue.h"
#include "upload/configuration.h"
#include "upload/diagnostics.h"
#include "upload/placing.h"
#include "upload/progress.h"
#include "upload/statistics.h"
#include "upload/version.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "quillet-import";

void Print(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }
void Complain(const std::string& line) {
  std::fputs((std::string(kProgram) + ": " + line + "\n").c_str(), stderr);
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

void PrintHelp() {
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
    Print(line);
}

enum class Parsed { kRun, kDone, kWrong };

Parsed ParseOptions(int argc, char** argv, ImportOptions& options) {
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
      case kHelp: PrintHelp(); return Parsed::kDone;
      case kVersion:
        Print("quillet-import " + std::string(quillet::kVersion));
        return Parsed::kDone;
      default:
        Complain(std::string("unknown option ") + (optind > 0 ? argv[optind - 1] : "") +
                 "; see quillet-import --help");
        return Parsed::kWrong;
    }
  }
  if (argc - optind < 2) {
    Complain("give the database and at least one path; see quillet-import --help");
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
  // A string, not a path: a path keeps each of its components as well,
  // which for many files is most of the import's memory.
  std::string hostPath;
  std::string dosName;   // "Y:\SUB\GAME.ZIP"
  std::string baseName;  // the name it gets in the file directory
  std::uint64_t size = 0;
  std::string skipped;   // why it is not imported, when it is not
};

// The files of one PATH argument, in name order, each named from `letter`.
void Collect(const fs::path& argument, char letter, bool recursive,
             std::vector<Candidate>& candidates) {
  std::error_code error;
  const bool directory = fs::is_directory(argument, error);
  const std::string root = (directory ? argument : argument.parent_path()).string();
  // Kept as strings: a path keeps each of its components as well, which
  // for many files would be most of the import's memory.
  std::vector<std::string> found;
  if (!directory) {
    found.push_back(argument.string());
  } else if (recursive) {
    for (auto it = fs::recursive_directory_iterator(argument, error);
         it != fs::recursive_directory_iterator(); it.increment(error))
      if (it->is_regular_file(error) && !it->is_symlink(error)) found.push_back(it->path().string());
  } else {
    for (const auto& entry : fs::directory_iterator(argument, error))
      if (entry.is_regular_file(error) && !entry.is_symlink(error))
        found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  candidates.reserve(candidates.size() + found.size());
  for (std::string& file : found) {
    const std::string_view name = std::string_view(file).substr(file.rfind('/') + 1);
    if (IsDescriptionList(name)) continue;
    Candidate candidate;
    candidate.size = fs::file_size(file, error);
    candidate.baseName = ascii::UpperCased(name);
    std::string dos = std::string(1, letter) + ":";
    // Both are real paths: the file lies below its root by name alone.
    std::string_view below = std::string_view(file).substr(root.size());
    while (!below.empty()) {
      while (!below.empty() && below.front() == '/') below.remove_prefix(1);
      const std::string_view part = below.substr(0, below.find('/'));
      if (part.empty()) break;
      if (part.find(' ') != std::string_view::npos || !ParseDosName(part))
        candidate.skipped = "its path holds a name DOS cannot take";
      dos += "\\";
      dos += part;
      below.remove_prefix(part.size());
    }
    candidate.dosName = std::move(dos);
    candidate.hostPath = std::move(file);
    candidates.push_back(std::move(candidate));
  }
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  std::vector<char> x(1 << 16), y(1 << 16);
  while (left && right) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() ||
        !std::equal(x.begin(), x.begin() + left.gcount(), y.begin()))
      return false;
  }
  return true;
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
// files, bytes, rate and time left, redrawn in place a few times a second
// and cleared at the end. Nothing where standard error is no terminal.
class ProgressBar {
 public:
  ProgressBar(std::size_t files, std::uint64_t bytes)
      : shown_(isatty(STDERR_FILENO) == 1), files_(files), bytes_(bytes),
        start_(std::chrono::steady_clock::now()) {}
  ~ProgressBar() {
    if (drawn_) std::fputs("\r\x1b[K", stderr);
  }
  void Advance(std::uint64_t bytes) {
    ++filesDone_;
    bytesDone_ += bytes;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytesDone_) / seconds : 0;
    const double left =
        rate > 0 ? static_cast<double>(bytes_ - std::min(bytes_, bytesDone_)) / rate : 0;
    std::fprintf(stderr, "\r%zu of %zu files, %.1f of %.1f MiB, %.1f MiB/s, %.0f s left\x1b[K",
                 filesDone_, files_, static_cast<double>(bytesDone_) / (1 << 20),
                 static_cast<double>(bytes_) / (1 << 20), rate / (1 << 20), left);
  }

 private:
  bool shown_;
  std::size_t files_;
  std::uint64_t bytes_;
  std::chrono::steady_clock::time_point start_, last_;
  std::size_t filesDone_ = 0;
  std::uint64_t bytesDone_ = 0;
  bool drawn_ = false;
};

class Importer {
 public:
  Importer(Host& host, const ImportOptions& options, const BatchLimits& limits)
      : host_(host), files_(host), options_(options), limits_(limits) {
    host_.FlushEachPlacement(false);
  }

  int Run(std::vector<Candidate> candidates) {
    try {
      config_ = ReadBoardConfiguration(files_, options_.database);
      uploaderName_ = config_.user.UserName();
      if (options_.uploader) {
        const auto found = FindUploader(files_, config_, *options_.uploader);
        if (!found) {
          Complain("no user of " + config_.paths.UserFile() + " is named " + *options_.uploader);
          return kImportUsage;
        }
        uploaderName_ = *found;
      }
    } catch (const RunRefusal& refusal) {
      Complain(Reason(refusal.diagnostic));
      return kImportUsage;
    } catch (const RunFailure& failure) {
      Complain(FailureReason(failure));
      return kImportUsage;
    }
    fallback_ = host_.BoardText(options_.description);
    NameFiles(candidates);
    if (options_.dryRun) {
      DryRun(candidates);
    } else {
      std::uint64_t bytes = 0;
      for (const Candidate& c : candidates) bytes += c.size;
      ProgressBar bar(candidates.size(), bytes);
      bar_ = &bar;
      for (std::size_t next = 0; next < candidates.size() && !stopped_;)
        next = ImportBatch(candidates, next);
      bar_ = nullptr;
    }
    Print(std::to_string(tally_.added) + (options_.dryRun ? " to add, " : " added, ") +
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
        const std::string name = ShortName(fs::path(c.hostPath).filename().string(), n);
        if (taken.contains(name)) continue;
        const std::string there = host_.HostPathOf(config_.database.FileNamed(name));
        std::error_code error;
        if (!there.empty() && fs::exists(there, error) && fs::file_size(there, error) > 0) {
          if (SameBytes(c.hostPath, there)) {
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
    const FoundDescription found = FindDescription(c.hostPath, lists_, fallback_);
    const FileDescription text = Compose(found.text);
    return Described{text.shortDescription, LongDescriptionOf(text.longLines)};
  }

  void DryRun(const std::vector<Candidate>& candidates) {
    for (const Candidate& c : candidates) {
      if (!c.skipped.empty()) {
        Skip(c, c.skipped);
        continue;
      }
      const std::string there = host_.HostPathOf(config_.database.FileNamed(c.baseName));
      std::error_code error;
      if (!there.empty() && fs::exists(there, error) && fs::file_size(there, error) > 0) {
        Skip(c, config_.database.FileNamed(c.baseName) + " is already in the database");
        continue;
      }
      ++tally_.added;
      Print("would add " + c.baseName + " \"" + Describe(c).shortDescription + "\"");
    }
  }

  void Skip(const Candidate& c, const std::string& why) {
    ++tally_.skipped;
    Print("skipped " + c.hostPath + ": " + why);
  }
  void Fail(const Candidate& c, const std::string& why) {
    ++tally_.failed;
    Print("failed " + c.hostPath + ": " + why);
  }

  // Places files from `next` on under the lock until the batch is full,
  // catalogues them as one, and returns where the next batch starts.
  std::size_t ImportBatch(const std::vector<Candidate>& candidates, std::size_t next) {
    UploadProgress progress;
    std::vector<CatalogueItem> items;
    std::vector<const Candidate*> placed;
    std::uint64_t bytes = 0;
    const auto started = std::chrono::steady_clock::now();
    try {
      progress.lock = Check(host_.LockBoard(config_.paths.DataDirectory()));
      if (!progress.lock->held())
        Complain(Reason(diagnostics::NotLocked(progress.lock->whyNotHeld())));
    } catch (const RunFailure& failure) {
      Complain(FailureReason(failure));
      tally_.failed += static_cast<int>(candidates.size() - next);
      stopped_ = true;
      return candidates.size();
    }
    BoardIdentities board;
    try {
      board = IdentifyBoard(files_, config_, options_.database);
    } catch (const RunFailure& failure) {
      Complain(FailureReason(failure));
      tally_.failed += static_cast<int>(candidates.size() - next);
      stopped_ = true;
      return candidates.size();
    }
    for (; next < candidates.size(); ++next) {
      const Candidate& c = candidates[next];
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (!items.empty() && (items.size() >= limits_.files || bytes + c.size > limits_.bytes ||
                             elapsed >= limits_.seconds))
        break;
      if (bar_) bar_->Advance(c.size);
      if (!c.skipped.empty()) {
        Skip(c, c.skipped);
        continue;
      }
      const std::size_t before = progress.placements.size();
      try {
        UploadRequest request;
        request.mode = options_.move ? UploadMode::kMove : UploadMode::kCopy;
        request.sourcePath = c.dosName;
        request.databaseName = options_.database;
        Configuration file = config_;
        file.source = ProbeUploadSource(files_, c.dosName);
        RefuseBoardFileAsSource(files_, request, file, board);
        const Described described = Describe(c);
        const std::int32_t size =
            PlaceFile(files_, request, file, c.baseName, progress,
                      PlaceOptions{/*flushEach=*/false, /*placeholder=*/false});
        items.push_back(
            CatalogueItem{c.baseName, size, described.shortDescription, described.longDescription});
        placed.push_back(&c);
        bytes += static_cast<std::uint64_t>(size);
      } catch (const RunRefusal& refusal) {
        TakeBackPlacements(files_, progress, before);
        if (refusal.blame == Blame::kThisFile)
          Skip(c, Reason(refusal.diagnostic));
        else
          Fail(c, Reason(refusal.diagnostic));
      } catch (const RunFailure& failure) {
        TakeBackPlacements(files_, progress, before);
        Fail(c, FailureReason(failure));
      }
    }
    if (items.empty()) return next;

    try {
      // Every placed file, and its name, on disk before the board points
      // at it: one flush of the volume for the batch.
      Check(host_.FlushVolumeOf(config_.database.FileNamed(items.front().fileName)));
      const CatalogueTarget target{&config_.paths, &config_.main, uploaderName_,
                                   config_.database.DatabaseName(), options_.database};
      const std::int32_t first = CatalogueFiles(files_, target, items, progress);
      for (std::size_t i = 0; i < items.size(); ++i) {
        ++tally_.added;
        Print("added " + items[i].fileName + " #" +
              std::to_string(WrappingAdd(first, static_cast<std::int32_t>(i))) + " \"" +
              TrimText(items[i].shortDescription) + "\"");
      }
      CountUpload(files_, config_.paths, static_cast<std::int32_t>(items.size()));
      if (options_.move)
        for (const Candidate* c : placed) {
          try {
            files_.Delete(c->dosName);
            files_.FlushDirectoryOf(c->dosName);
          } catch (const RunFailure& failure) {
            Complain(c->hostPath + " is catalogued but stays: " + FailureReason(failure));
          }
        }
    } catch (const RunFailure& failure) {
      // A board file refused a write: the whole batch is taken back, and
      // the import ends.
      TakeBackPlacements(files_, progress);
      if (!progress.catalogued) tally_.failed += static_cast<int>(items.size());
      Complain(FailureReason(failure) + (progress.catalogued ? "; the batch is catalogued" : ""));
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
  ProgressBar* bar_ = nullptr;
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

std::shared_ptr<Host> MachineHost(HostOptions options) { return StartProgramHost(std::move(options)); }

int RunImport(int argc, char** argv, HostOptions options, const BatchLimits& limits,
              const HostMaker& makeHost) {
  ImportOptions import;
  switch (ParseOptions(argc, argv, import)) {
    case Parsed::kDone: return kImportDone;
    case Parsed::kWrong: return kImportUsage;
    case Parsed::kRun: break;
  }
  if (!import.board.empty() && chdir(import.board.c_str()) != 0) {
    Complain("cannot enter the board's directory " + import.board + ": " + std::strerror(errno));
    return kImportUsage;
  }
  // Each PATH is named to the board through a drive of its own, from Z
  // down, skipping the drives the environment maps.
  std::vector<Candidate> candidates;
  char letter = 'Z';
  for (const fs::path& path : import.paths) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (error || (!fs::is_directory(real) && !fs::is_regular_file(real))) {
      Complain(path.string() + ": no such file or directory");
      return kImportUsage;
    }
    while (letter >= 'D' && options.MapsDrive(letter)) --letter;
    if (letter < 'D') {
      Complain("no drive letter is left for " + path.string());
      return kImportUsage;
    }
    options.driveRoots[letter - 'A'] =
        fs::is_directory(real) ? real.string() : real.parent_path().string();
    Collect(real, letter, import.recursive, candidates);
    --letter;
  }
  const std::shared_ptr<Host> host = makeHost(std::move(options));
  Importer importer(*host, import, limits);
  const int code = importer.Run(std::move(candidates));
  std::fflush(stdout);
  return code;
}

}  // namespace quillet
