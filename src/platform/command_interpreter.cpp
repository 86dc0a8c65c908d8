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
    const auto cut = std::min(s.find(' '), s.find('\t'));
    words.push_back(s.substr(0, cut));
    s.remove_prefix(cut == std::string_view::npos ? s.size() : cut);
  }
}

}  // namespace

void RunBuiltinCommand(std::string_view command, const CopyFile& copy,
                       const WriteOutput& output) {
  const auto redirect = command.find('>');
  const std::string_view target =
      redirect == std::string_view::npos ? std::string_view{} : Trim(command.substr(redirect + 1));
  const bool toNull = ascii::EqualsIgnoringCase(target, "NUL") || ascii::EqualsIgnoringCase(target, "NUL.");
  const std::vector<std::string_view> words = Words(command.substr(0, redirect));

  std::string message;
  if (words.empty()) return;
  if (!ascii::EqualsIgnoringCase(words[0], "COPY"))
    message = "Bad command or file name";
  else if (words.size() < 2)
    message = "Required parameter missing";
  else if (words.size() > 3)
    message = "Too many parameters";
  else
    message = copy(words[1], words.size() == 3 ? words[2] : std::string_view("."));
  if (!toNull) output(message + "\r\n");
}

}  // namespace quillet
