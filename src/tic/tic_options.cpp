/*
 * Turns the tosser's command line into TicOptions and tells the caller whether to run, stop
 * content or stop with an error. ParseOptions lets getopt_long walk the words, stores each
 * option's value as it comes, and takes what remains as inbound directories. Nothing is printed
 * here: help, version and complaints are gathered in Said for the caller. The parse works on
 * getopt's process-wide variables, so two parses must not overlap.
 */
#include "tic/tic_options.h"

#include <getopt.h>

#include "intake/option_values.h"
#include "support/tool_arguments.h"
#include "upload/version.h"

namespace quillet::tic_run {
namespace {

// Adds one entry a line, without line ends. The defaults it quotes are plain text, so a changed
// default or a new option has to be changed here as well.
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

}  // namespace

// Options are handled in the order given, and the first wrong one ends the parse: "--help" before
// a bad "--settle" still prints the help, after it the error wins. An option not given leaves its
// field as the caller set it, and fields stored before an error stay changed.
Parsed ParseOptions(int argc, char** argv, TicOptions& options, Said& said) {
  // getopt_long returns these numbers as they are. Starting at 1 and staying small keeps them
  // clear of its own results, -1 at the end and '?' for a word it cannot take.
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
  // Keeps getopt from writing its own messages to standard error; the default case below words the
  // complaint instead.
  opterr = 0;
  // The empty string means no short options. glibc moves operands behind the options as it goes,
  // so "IN --dry-run" reads like "--dry-run IN", and a long name may be shortened while it stays
  // unambiguous.
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    std::string wrong;  // what is wrong with the option's value
    switch (c) {
      case kBoard: options.board = optarg; break;
      case kAreas: options.areas = optarg; break;
      case kBad: options.bad = optarg; break;
      case kDryRun: options.dryRun = true; break;
      case kShortNames: options.shortNames = true; break;
      case kSettle:
        // The limit is a long so that it matches the type of settleSeconds, from which the
        // template deduces its number type. "0" and "60" are taken; "1m", "-5" and an empty value
        // are refused and leave the setting alone.
        if (!ReadSeconds(std::string_view(optarg), 999'999'999L, options.settleSeconds))
          wrong = "--settle takes a number of seconds, not " + std::string(optarg);
        break;
      case kDupes: wrong = ReadDupesValue(optarg, "quillet-tic", options.dupes); break;
      case kDupesContent: options.dupesContent = true; break;
      case kTest: options.testArchives = true; break;
      case kScan: wrong = ReadScanValue(optarg, options.scan); break;
      case kScanTimeout: wrong = ReadScanTimeoutValue(optarg, options.scanSeconds); break;
      // Returning from inside the loop lets help and version work without an inbound directory.
      case kHelp: PrintHelp(said); return Parsed::kDone;
      case kVersion:
        said.output.push_back("quillet-tic " + std::string(quillet::kVersion));
        return Parsed::kDone;
      default:
        // getopt has already stepped past the word it refused, hence the one before optind.
        said.errors.push_back(std::string("unknown option ") + (optind > 0 ? argv[optind - 1] : "") +
                              "; see quillet-tic --help");
        return Parsed::kWrong;
    }
    // One exit for the cases that check a value: each leaves its complaint in the string, empty
    // when the value was good.
    if (!wrong.empty()) {
      said.errors.push_back(wrong);
      return Parsed::kWrong;
    }
  }
  // optind now stands at the first operand. With "quillet-tic --dry-run A B", argc is 4 and optind
  // 2, which leaves two directories.
  if (argc - optind < 1) {
    said.errors.emplace_back("give at least one inbound directory; see quillet-tic --help");
    return Parsed::kWrong;
  }
  for (; optind < argc; ++optind) options.inbound.emplace_back(argv[optind]);
  return Parsed::kRun;
}

}  // namespace quillet::tic_run
