// The lines for people: what a run that ends without "Done!" says on
// standard error, and the help. Every such line is made here, so that they
// read alike; standard output, which the board's own callers read, never
// shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::diagnostics {

// Each returns one line, "quillet: " and what happened, naming what the
// sysop must look at, without its line end.
std::string Usage();
std::string Wildcard(std::string_view source);
// A board file that is missing or empty; `where` is its host path.
std::string MissingBoardFile(std::string_view name, std::string_view where,
                             std::string_view whatToCheck);
std::string MissingSource(std::string_view source, std::string_view where);
// `known` holds the first of the board's `total` database names.
std::string UnknownDatabase(std::string_view database, const std::vector<std::string>& known,
                            std::size_t total);
std::string NoFileDirectory(std::string_view database);
std::string AlreadyThere(std::string_view destination, std::string_view where,
                         std::string_view database);
// The destination is another link of the source `source`: a move stopped
// after it linked the file, before (or, `catalogued`, after) its entry.
std::string LeftByStoppedMove(std::string_view destination, std::string_view where,
                              std::string_view database, std::string_view source, bool catalogued);
// The copy into `directory` did not arrive; `reason` is the interpreter's,
// empty when it gave none.
std::string NotArrived(std::string_view directory, std::string_view reason);
std::string ChangedWhileCopied(std::string_view source, std::uint64_t placed, std::uint64_t now);
// A copy of a source that did not change, shorter or longer than it.
std::string CopiedInPart(std::string_view source, std::uint64_t placed, std::uint64_t whole);
// A run that held no lock failed before its entry: the copy it placed at
// `where` stays, uncatalogued.
std::string LeftUnlocked(std::string_view where);

// The source's name went, led to another file or its file shrank while a
// copy of its `probed` bytes got `placed`; the copy stays at `where`,
// uncatalogued.
std::string LeftUncatalogued(std::string_view source, std::uint64_t placed, std::uint64_t probed,
                             std::string_view where);
// After a failure report: the host's words, or the error's message.
std::string Failure(int number, std::string_view detail, bool catalogued);

// `line` without its leading "quillet: ", for a program that says it under
// a name of its own.
std::string WithoutProgramName(std::string_view line);
std::string NotLocked(std::string_view reason);
// What the sysop should mend about the lock file, as the host said it.
std::string LockCaution(std::string_view caution);
// The data directory lies on `mountPoint`, whose `option` keeps the board
// lock on this machine.
std::string LockStaysHere(std::string_view mountPoint, std::string_view option);

// The answers to "--help" and "--version", each line without its end.
std::vector<std::string> Help();
std::string Version();

}  // namespace quillet::diagnostics
