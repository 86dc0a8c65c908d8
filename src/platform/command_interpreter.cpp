/*
 * Carries out one COPY command line: it cuts off the redirection, splits the rest into words,
 * hands source and destination to the caller's copy function and passes the resulting message to
 * the output unless that is sent to NUL. The words are views into the command, which must outlive
 * the call.
 */
#include "platform/command_interpreter.h"

#include <algorithm>
#include <vector>

#include "platform/ascii.h"

namespace quillet {
namespace {

// The interpreter separates words by blanks and tabs.
constexpr std::string_view kSpaces = " \t";

std::string_view Trim(std::string_view s) { return ascii::Trim(s, kSpaces); }

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  while (true) {
    s = Trim(s);
    if (s.empty()) return words;
    // npos is the largest value, so the minimum is the nearer separator, or npos at the last word,
    // which then takes the whole rest.
    const auto cut = std::min(s.find(' '), s.find('\t'));
    words.push_back(s.substr(0, cut));
    s.remove_prefix(cut == std::string_view::npos ? s.size() : cut);
  }
}

}  // namespace

CopyOutcome RunBuiltinCommand(std::string_view command, const CopyFile& copy,
                              const WriteOutput& output) {
  const auto redirect = command.find('>');
  const std::string_view target =
      redirect == std::string_view::npos ? std::string_view{} : Trim(command.substr(redirect + 1));
  const bool toNull = ascii::EqualsIgnoringCase(target, "NUL") || ascii::EqualsIgnoringCase(target, "NUL.");
  const std::vector<std::string_view> words = Words(command.substr(0, redirect));

  CopyOutcome outcome;
  // A blank line, or one holding only a redirection, calls neither copy nor output.
  if (words.empty()) return outcome;
  if (!ascii::EqualsIgnoringCase(words[0], "COPY"))
    outcome.message = "Bad command or file name";
  else if (words.size() < 2)
    outcome.message = "Required parameter missing";
  else if (words.size() > 3)
    outcome.message = "Too many parameters";
  else
    outcome = copy(words[1], words.size() == 3 ? words[2] : std::string_view("."));
  // The refusals above, and a copy that gave no reason, get their message as the reason; only the
  // exact success text is exempt.
  if (outcome.reason.empty() && outcome.message != "1 file(s) copied")
    outcome.reason = outcome.message;
  if (!toNull) output(outcome.message + "\r\n");
  return outcome;
}

}  // namespace quillet
