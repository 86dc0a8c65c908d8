/*
 * Composes the sentences of a run from the facts handed in and returns them as strings; nothing
 * here prints, looks at the board or keeps state, so the functions need no order of calls. The
 * messages are built from their arguments, with Where adding a host path and Phrase lowering a
 * capital, and then pass once through Line, which puts the program's name in front.
 * WithoutProgramName takes the same prefix off again, so both must keep using one constant. Help
 * and Version bypass Line and carry no such prefix.
 */
#include "upload/diagnostics.h"

#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "upload/version.h"

namespace quillet::diagnostics {
namespace {

// The blank after the colon is part of the prefix: Line adds no separator of its own, and
// WithoutProgramName removes all nine characters.
constexpr std::string_view kProgram = "quillet: ";

std::string Line(std::string_view text) { return std::string(kProgram) + std::string(text); }

// "NAME (host path)", or NAME alone where it leads nowhere.
std::string Where(std::string_view name, std::string_view where) {
  std::string text(name);
  // Without this test an empty path would leave "NAME ()" in the sentence.
  if (!where.empty()) text += " (" + std::string(where) + ")";
  return text;
}

// The error's message as a phrase: "Path not found" becomes "path not found".
std::string Phrase(std::string_view message) {
  std::string text(message);
  // Capital and small letters lie 32 apart in ASCII. Only the first character is touched, so a
  // text that starts with a digit, a small letter or a byte beyond ASCII stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] + 32);
  return text;
}

}  // namespace

std::string Usage() {
  return Line("give the file to upload and the database: quillet [/C|/M] FILENAME.EXT DATABASE "
              "[DESCRIPTION] (quillet --help tells more)");
}

std::string Wildcard(std::string_view source) {
  return Line(std::string(source) + ": a file name may not hold * or ?; upload one file at a time, by its name");
}

std::string MissingBoardFile(std::string_view name, std::string_view where,
                             std::string_view whatToCheck) {
  // The caller's words end the sentence after a semicolon, so they should start in lower case and
  // bring no full stop.
  return Line(Where(name, where) + " is missing or empty; " + std::string(whatToCheck));
}

std::string MissingSource(std::string_view source, std::string_view where) {
  return Line(Where(source, where) + ": the file to upload is not there, or is empty");
}

std::string UnknownDatabase(std::string_view database, const std::vector<std::string>& known,
                            std::size_t total) {
  std::string text = "database " + std::string(database) + " is not configured; ";
  // Decided by the names alone, whatever `total` says: a caller whose board has databases must
  // pass at least one of them.
  if (known.empty()) return Line(text + "the board has no database");
  text += "the board has ";
  for (std::size_t i = 0; i < known.size(); ++i) text += (i > 0 ? ", " : "") + known[i];
  // The comparison guards the unsigned subtraction, which would wrap if `total` were the smaller.
  // With GAMES and UTILS known of 5 in total, the line reads "the board has GAMES, UTILS and 3
  // more".
  if (total > known.size()) text += " and " + std::to_string(total - known.size()) + " more";
  return Line(text + " (names are matched in upper case)");
}

std::string NoFileDirectory(std::string_view database) {
  return Line("database " + std::string(database) +
              " has no file directory; give it one in the board's setup");
}

std::string AlreadyThere(std::string_view destination, std::string_view where,
                         std::string_view database) {
  return Line(Where(destination, where) + " is already in the database " + std::string(database) +
              "; rename the upload. Nothing was changed");
}

std::string LeftByStoppedMove(std::string_view destination, std::string_view where,
                              std::string_view database, std::string_view source, bool catalogued) {
  const std::string is = Where(destination, where) + " is the upload " + std::string(source) +
                         " itself, another name of the same file, left by a move that was stopped";
  // Once the entry exists, the source is merely a second name and can go at once. Before that, the
  // sentence puts the repair first and the deletion after it, and the order of the advice must
  // stay so.
  if (catalogued)
    return Line(is + " once it was catalogued in " + std::string(database) + ": only the source " +
                std::string(source) + " is left to delete. Nothing was changed");
  return Line(is + " before it was catalogued: no entry of " + std::string(database) +
              " names it; quillet-check --repair catalogues it, and the source " +
              std::string(source) + " may then be deleted. Nothing was changed");
}

std::string NotArrived(std::string_view directory, std::string_view reason) {
  if (reason.empty())
    return Line("copy to " + std::string(directory) +
                " failed: nothing arrived, and the interpreter named by COMSPEC gave no reason; "
                "check that the directory exists, is writable and has room");
  // The reason continues the sentence after the colon, hence the small letter: "Disk full" ends
  // the line as "failed: disk full".
  return Line("copy to " + std::string(directory) + " failed: " + Phrase(reason));
}

// PlaceFile comes here when the size or the modification time differs, so the two numbers may be
// equal: a file rewritten at the same length gives 500 bytes arrived and 500 now.
std::string ChangedWhileCopied(std::string_view source, std::uint64_t placed, std::uint64_t now) {
  return Line(std::string(source) + " changed while it was copied (" + std::to_string(placed) +
              " bytes arrived, it now has " + std::to_string(now) +
              "); upload it again once it is complete");
}

// PlaceFile reaches this last, after it has ruled out a change of the source, so `whole` is the
// size both before and after the copy.
std::string CopiedInPart(std::string_view source, std::uint64_t placed, std::uint64_t whole) {
  return Line("the copy of " + std::string(source) + " stopped short (" + std::to_string(placed) +
              " of its " + std::to_string(whole) +
              " bytes arrived); check that the file directory has room, and upload it again");
}

std::string LeftUnlocked(std::string_view where) {
  return Line("the copy at " + std::string(where) +
              " stays there, uncatalogued: a run without the board lock takes nothing back, "
              "since another may have built on it; remove it, or catalogue it with quillet-import --adopt");
}

// PlaceFile drops the placement from its progress before it refuses with this line. Otherwise
// TakeBackPlacements could remove the very copy that `where` tells the sysop to look at.
std::string LeftUncatalogued(std::string_view source, std::uint64_t placed, std::uint64_t probed,
                             std::string_view where) {
  return Line(std::string(source) + " went away, was replaced or was cut short while it was copied (" +
              std::to_string(placed) + " of its " + std::to_string(probed) +
              " bytes arrived); the copy is left, uncatalogued, at " + std::string(where) +
              ": look at it and upload it again");
}

std::string Failure(int number, std::string_view detail, bool catalogued) {
  // A detail wins over the number's own message and is used as given; only the message from the
  // table is lowered. Number 76 with no detail gives "path not found (error 76)".
  std::string text = detail.empty() ? Phrase(dos_error::Message(number)) : std::string(detail);
  text += " (error " + std::to_string(number) + ")";
  // Said when the failure came after the entry was made, where the error alone would read as an
  // upload to try again.
  if (catalogued) text += "; the upload itself is complete and catalogued: do not upload it again";
  return Line(text);
}

std::string NotLocked(std::string_view reason) {
  return Line("the board could not be locked (" + std::string(reason) +
              "); concurrent uploads may collide");
}

std::string LockCaution(std::string_view caution) { return Line(caution); }
// WhyLockStaysHere hands this sentence on without its prefix, so it must also read well after
// another program's name. For a FUSE mount `option` holds the file system's type instead of an
// option.
std::string LockStaysHere(std::string_view mountPoint, std::string_view option) {
  return Line("the board lock would not keep other machines' runs out: " + std::string(mountPoint) +
              " is mounted with " + std::string(option) +
              ", which keeps locks on this machine; mount it so that locks reach the server, "
              "or set QUILLET_SINGLE_NODE=1 if no other machine writes the board");
}

// One element is one line, and an empty element is a blank line. The exit statuses and variables
// are spelled out by hand, so a change to either must be made here too.
std::vector<std::string> Help() {
  return {"Adds one file to one of the board's file databases.",
          "",
          "Usage: quillet [/C|/M] FILENAME.EXT DATABASE [DESCRIPTION...]",
          "",
          "  /C    copy the file into the database's file directory (the default)",
          "  /M    move it there",
          "Run it in the board's main directory, the one that holds MAIN.CFG.",
          "",
          "Environment:",
          "  QUILLET_DRIVE_<L>     the host directory that is the root of drive L",
          "  QUILLET_UPLOAD_DIRS   the only directories sources may come from (;-separated)",
          "  COMSPEC               the command interpreter that copies; unset: the built-in",
          "  TZ, LC_ALL, LANG      the clock's time zone; a UTF-8 description is converted",
          "",
          "Exit status: 0 done; 1 this file was refused; 2 the command line or the board's",
          "set-up is wrong; another number: the DOS error of a failure report; 128+n: signal n",
          "ended the run before it began to write.",
          "",
          "See quillet(1)."};
}

std::string Version() { return "quillet " + std::string(kVersion); }

std::string WithoutProgramName(std::string_view line) {
  // The test keeps remove_prefix within the view, and lets an empty line through as empty, which
  // WhyLockStaysHere relies on to report that nothing is wrong.
  if (line.starts_with(kProgram)) line.remove_prefix(kProgram.size());
  return std::string(line);
}

}  // namespace quillet::diagnostics
