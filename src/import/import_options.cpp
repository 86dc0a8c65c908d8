/*
 * Turns the command line into ImportOptions. ParseOptions reads the options with getopt_long, then
 * TakeOperands checks how they combine and takes the database and paths from where optind was
 * left. Texts are gathered in Said instead of being printed here, and the returned Parsed tells
 * the caller whether to run, stop content or stop with an error.
 */
#include "import/import_options.h"

#include <getopt.h>

#include "intake/option_values.h"
#include "platform/ascii.h"
#include "support/tool_arguments.h"
#include "upload/version.h"

namespace quillet::importing {
namespace {

// This list is kept by hand: a new option needs a line here as well as its enumerator, its row in
// kOptions and its case in the switch.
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

// After the options: refuses what --adopt cannot take, then takes the
// database and the paths.
Parsed TakeOperands(int argc, char** argv, ImportOptions& options, Said& said) {
  // Combinations are judged once all options are read, so --move --adopt and --adopt --move are
  // refused alike. The first refusal returns, so one message is given at a time.
  if (options.adopt && !options.scan.empty()) {
    said.errors.emplace_back("--adopt catalogues files already on the board: it takes no --scan");
    return Parsed::kWrong;
  }
  if (options.adopt && (options.move || options.shortNames || options.recursive)) {
    said.errors.emplace_back("--adopt catalogues files where they lie, under their names: it takes "
                             "no --move, --short-names or --recursive");
    return Parsed::kWrong;
  }
  // What is left from optind on are the operands. "quillet-import UTILS" leaves 1 where 2 are
  // needed and is refused; "quillet-import --adopt UTILS" leaves 1 and passes, with `paths` empty,
  // which the adoption takes for the whole file directory.
  if (argc - optind < (options.adopt ? 1 : 2)) {
    said.errors.emplace_back("give the database and at least one path; see quillet-import --help");
    return Parsed::kWrong;
  }
  // The database name is upper-cased, while the paths keep their spelling because the host's file
  // system may tell cases apart.
  options.database = ascii::UpperCased(argv[optind++]);
  for (; optind < argc; ++optind) options.paths.emplace_back(argv[optind]);
  return Parsed::kRun;
}

}  // namespace

Parsed ParseOptions(int argc, char** argv, ImportOptions& options, Said& said) {
  // getopt_long returns these values, so they must stay clear of -1, its end mark, and of '?'
  // (63), its error mark. The first group runs from 1 to 10 and the second starts at 256, which
  // leaves room on both sides.
  enum { kBoard = 1, kRecursive, kMove, kDryRun, kShortNames, kDescription, kUploader, kHelp,
         kVersion, kRaw, kAdopt = 0x100, kDupes, kDupesContent, kSettle, kTest, kLog,
         kScan, kScanTimeout };
  // With a null flag pointer getopt_long returns the row's last value, which the switch expects.
  // The row of zeros ends the table and must stay last.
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
  // optind is global to the process; setting it back lets a second call start at the first
  // argument again.
  optind = 1;
  // Keeps getopt_long from writing its own messages to standard error, so that errors reach the
  // caller through `said`.
  opterr = 0;
  // The empty string allows no one-letter options. getopt_long also accepts a shortened long name
  // while it is unambiguous, such as --rec for --recursive, so a new option can make an
  // abbreviation in use ambiguous.
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    // Made anew for each option; a value reader that leaves it empty has accepted the value.
    std::string wrong;  // what is wrong with the option's value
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
      case kDupes: wrong = ReadDupesValue(optarg, "quillet-import", options.dupes); break;
      case kDupesContent: options.dupesContent = true; break;
      case kTest: options.testArchives = true; break;
      case kLog: options.logFile = optarg; break;
      // The limit is 366 days, 31,622,400 seconds, so a leap year fits as well.
      case kSettle:
        // A whole number of seconds, 0 to a year.
        if (!ReadSeconds(optarg, 366L * 24 * 60 * 60, options.settleSeconds))
          wrong = std::string("--settle takes a number of seconds, not ") + optarg;
        break;
      case kScan: wrong = ReadScanValue(optarg, options.scan); break;
      case kScanTimeout: wrong = ReadScanTimeoutValue(optarg, options.scanSeconds); break;
      // Returns at once: options after --help are not read and no database is asked for, but a
      // wrong option before it has already ended the parse.
      case kHelp: PrintHelp(said); return Parsed::kDone;
      case kVersion:
        said.output.push_back("quillet-import " + std::string(quillet::kVersion));
        return Parsed::kDone;
      // getopt_long gives '?' for an unknown name, an ambiguous abbreviation and a missing value
      // alike. It has moved past the word by then, so for "quillet-import --bogus" optind is 2 and
      // argv[1] is shown.
      default:
        said.errors.push_back(std::string("unknown option ") + (optind > 0 ? argv[optind - 1] : "") +
                              "; see quillet-import --help");
        return Parsed::kWrong;
    }
    // One place handles the values refused above, so parsing ends at the first bad one.
    if (!wrong.empty()) {
      said.errors.push_back(wrong);
      return Parsed::kWrong;
    }
  }
  return TakeOperands(argc, argv, options, said);
}


}  // namespace quillet::importing
