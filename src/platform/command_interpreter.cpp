/*
 * Reads a command in one pass into words and a redirection, then carries it out as a COPY through
 * the caller's callback. The returned outcome holds the message even when the redirection keeps it
 * from the output callback.
 */
#include "platform/command_interpreter.h"

#include <vector>

#include "platform/ascii.h"

namespace quillet {
namespace {

// The interpreter separates words by blanks and tabs.
constexpr std::string_view kSpaces = " \t";

std::string_view Trim(std::string_view s) { return ascii::Trim(s, kSpaces); }

}  // namespace

CommandWords ReadCommand(std::string_view command) {
  CommandWords read;
  bool quoted = false;
  bool inWord = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '"') {
      // An empty pair of quotes is a word too.
      if (!inWord) read.words.emplace_back();
      inWord = true;
      // A quote switches the state without ending the word, so a"b c"d reads as the single word ab
      // cd.
      quoted = !quoted;
    } else if (!quoted && c == '>') {
      // The sign ends a word even without a blank: COPY A B>nul gives COPY, A, B and the
      // redirection nul.
      read.redirection = std::string(Trim(command.substr(i + 1)));
      return read;
    } else if (!quoted && kSpaces.find(c) != std::string_view::npos) {
      inWord = false;
    } else {
      if (!inWord) read.words.emplace_back();
      inWord = true;
      read.words.back().push_back(c);
    }
  }
  return read;
}

CopyOutcome RunBuiltinCommand(std::string_view command, const CopyFile& copy,
                              const WriteOutput& output) {
  const CommandWords read = ReadCommand(command);
  const bool toNull = ascii::EqualsIgnoringCase(read.redirection, "NUL") ||
                      ascii::EqualsIgnoringCase(read.redirection, "NUL.");
  const std::vector<std::string>& words = read.words;

  CopyOutcome outcome;
  // A blank command, or a redirection alone, returns an empty outcome and writes nothing.
  if (words.empty()) return outcome;
  if (!ascii::EqualsIgnoringCase(words[0], "COPY"))
    outcome.message = "Bad command or file name";
  else if (words.size() < 2)
    outcome.message = "Required parameter missing";
  else if (words.size() > 3)
    outcome.message = "Too many parameters";
  else
    outcome = copy(words[1], words.size() == 3 ? words[2] : std::string_view("."));
  // Success is recognised by this exact text, so the copy callback must return it verbatim; any
  // other message lacking a reason becomes its own.
  if (outcome.reason.empty() && outcome.message != "1 file(s) copied")
    outcome.reason = outcome.message;
  if (!toNull) output(outcome.message + "\r\n");
  return outcome;
}

}  // namespace quillet
