#include "platform/interpreter_quoting.h"

#include <algorithm>
#include <array>

#include "platform/ascii.h"
#include "platform/command_interpreter.h"

namespace quillet {
namespace {

bool Holds(std::string_view text, bool (*syntax)(char)) {
  return std::any_of(text.begin(), text.end(), syntax);
}

// What a POSIX shell reads as anything but a character of a word: its
// operators, quotes, expansions, globs and the backslash, which every DOS
// name holds.
bool IsShellSyntax(char c) {
  static constexpr std::string_view kSyntax = " \t\n\\'\"`$&|;<>()*?[]#~{}!^%=,";
  return kSyntax.find(c) != std::string_view::npos;
}

// `name` in a shell's single quotes, within which nothing but the closing
// quote is syntax; a quote of the name's is closed over: '\''.
std::string ShellQuoted(std::string_view name) {
  std::string quoted = "'";
  for (const char c : name) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted.push_back(c);
  }
  return quoted + "'";
}

// The command again from its words: the first, then each name as `form`
// gives it, then the redirection.
template <typename Form>
std::string Recomposed(const CommandWords& read, Form form) {
  std::string command;
  for (std::size_t i = 0; i < read.words.size(); ++i) {
    if (i > 0) command.push_back(' ');
    command += i == 0 ? read.words[i] : form(read.words[i]);
  }
  if (!read.redirection.empty()) command += " > " + read.redirection;
  return command;
}

std::string TooLong(std::size_t length, std::string_view quotes) {
  std::string text = "the copy command would be ";
  text.append(std::to_string(length)).append(" characters with the ").append(quotes);
  text.append(", more than the ").append(std::to_string(kLongestCommandTail));
  return text.append(" an interpreter takes; shorten the source's or the file directory's name");
}

}  // namespace

InterpreterKind KindOfInterpreter(std::string_view comspec) {
  if (comspec.empty()) return InterpreterKind::kBuiltIn;
  std::string_view name = comspec.substr(comspec.find_last_of("\\/:") + 1);
  name = name.substr(0, name.rfind('.'));
  if (ascii::EqualsIgnoringCase(name, "COMMAND")) return InterpreterKind::kDosCommand;
  if (ascii::EqualsIgnoringCase(name, "CMD")) return InterpreterKind::kCmd;
  static constexpr std::array<std::string_view, 13> kShells{
      "sh", "bash", "dash", "ash", "ksh", "mksh", "pdksh", "zsh", "yash", "posh", "busybox",
      "csh", "tcsh"};
  if (std::any_of(kShells.begin(), kShells.end(),
                  [&](std::string_view shell) { return ascii::EqualsIgnoringCase(name, shell); }))
    return InterpreterKind::kShell;
  return InterpreterKind::kOther;
}

bool IsCmdSyntax(char c) {
  static constexpr std::string_view kSyntax = "&|<>()^!%\" \t,;=";
  return kSyntax.find(c) != std::string_view::npos;
}

std::string CopyCommand(std::string_view source, std::string_view target) {
  std::string command = "COPY ";
  const auto append = [&](std::string_view name) {
    const bool quoted = Holds(name, IsCmdSyntax);
    if (quoted) command.push_back('"');
    command.append(name);
    if (quoted) command.push_back('"');
  };
  append(source);
  command.push_back(' ');
  append(target);
  return command.append(" > nul.");
}

InterpreterCommand CommandFor(InterpreterKind kind, std::string_view composed) {
  InterpreterCommand result;
  result.command = std::string(composed);
  const CommandWords read = ReadCommand(composed);
  const auto names = [&](bool (*syntax)(char)) {
    return std::any_of(read.words.begin() + (read.words.empty() ? 0 : 1), read.words.end(),
                       [&](const std::string& word) { return Holds(word, syntax); });
  };
  switch (kind) {
    case InterpreterKind::kBuiltIn:
      break;
    case InterpreterKind::kDosCommand:
      // COMMAND.COM knows no quotes, and reads no character a DOS name
      // holds as syntax outside a batch file.
      if (names(IsCmdSyntax))
        result.command = Recomposed(read, [](const std::string& word) { return word; });
      break;
    case InterpreterKind::kShell:
      if (names(IsShellSyntax))
        result.command = Recomposed(read, [](const std::string& word) {
          return Holds(word, IsShellSyntax) ? ShellQuoted(word) : word;
        });
      if (result.command.size() > kLongestCommandTail)
        result.refusal = TooLong(result.command.size(), "quotes the shell needs");
      break;
    case InterpreterKind::kCmd:
    case InterpreterKind::kOther: {
      // The first name that holds `c`, or empty.
      const auto holding = [&](char c) {
        const auto word = std::find_if(
            read.words.begin() + (read.words.empty() ? 0 : 1), read.words.end(),
            [&](const std::string& w) { return w.find(c) != std::string::npos; });
        return word == read.words.end() ? std::string() : *word;
      };
      // One % alone is a character; from a second on, what lies between
      // two is a variable's name to cmd.exe.
      std::size_t percents = 0;
      for (std::size_t i = 1; i < read.words.size(); ++i)
        percents += static_cast<std::size_t>(
            std::count(read.words[i].begin(), read.words[i].end(), '%'));
      const std::string percent = percents > 1 ? holding('%') : std::string();
      const std::string bang = holding('!');
      if (!percent.empty())
        result.refusal = "the name " + percent +
                         " holds %, and with another % of the copy command cmd.exe reads what "
                         "lies between as a variable's name on its command line, in quotes or "
                         "not, with no escape there; rename it, or unset COMSPEC so that the "
                         "copy is quillet's own";
      else if (!bang.empty() && kind == InterpreterKind::kOther)
        result.refusal = "the name " + bang +
                         " holds !, which an interpreter with delayed expansion reads as part of "
                         "a variable's name, and COMSPEC names no cmd.exe, which could be told "
                         "to turn it off; rename it, or unset COMSPEC so that the copy is "
                         "quillet's own";
      result.delayedExpansionOff = !bang.empty() && kind == InterpreterKind::kCmd;
      break;
    }
  }
  return result;
}

}  // namespace quillet
