/*
 * Checks that a composed COPY command line means the same file names to whichever command
 * interpreter will read it. Two small parsers model how cmd.exe and a POSIX shell split a line,
 * and a generator supplies names full of characters those interpreters act on. The tests compose a
 * command with CopyCommand, adapt it with CommandFor, and parse the result back into words. A copy
 * passes when the words equal the original names or when the command is refused for the expected
 * reason.
 */
#include "platform/interpreter_quoting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_interpreter.h"
#include "platform/dos_name.h"

namespace quillet {
namespace {

using Words = std::vector<std::string>;

// The names as cmd.exe reads a /C line with delayed expansion off: None
// where it would read any character of a name as an operator or an
// expansion. Quotes are the only grouping it has there; ^ is its escape
// outside them, which the composing never uses.
std::optional<Words> AsCmdReadsIt(const std::string& command, bool delayedExpansionOff) {
  // The last match is taken because a quoted name may itself hold a redirection sign. The suffix
  // is 7 characters long, so it must start exactly 7 before the end; text after it would make the
  // line something else.
  const auto redirect = command.rfind(" > nul.");
  if (redirect == std::string::npos || redirect + 7 != command.size()) return std::nullopt;
  const std::string names = command.substr(0, redirect);
  // Counted over the whole text before quotes are looked at, since cmd.exe expands variables
  // inside quotes too. One % stays literal, so C:\F% passes while %VAR% does not.
  if (std::count(names.begin(), names.end(), '%') > 1) return std::nullopt;
  if (!delayedExpansionOff && names.find('!') != std::string::npos) return std::nullopt;
  // Starts with one empty word, so there is always a last word to append to. Each unquoted space
  // opens another, and two spaces in a row would leave an empty word that makes the comparison
  // fail.
  Words words{""};
  bool quoted = false;
  for (const char c : names) {
    // The quote mark itself is dropped and does not end the word: "C:\MY UP\A.ZIP" comes back as
    // one word with its blank.
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      words.back().push_back(c);
    } else if (c == ' ') {
      words.emplace_back();
    } else if (std::string_view("&|<>()^\t,;=").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      words.back().push_back(c);
    }
  }
  // An unclosed quote would have swallowed the separators after it, so the words gathered are not
  // usable.
  if (quoted) return std::nullopt;
  return words;
}

// The words as a POSIX shell reads them: None where anything is syntax
// outside single quotes.
std::optional<Words> AsShellReadsIt(const std::string& command) {
  const auto redirect = command.rfind(" > nul.");
  if (redirect == std::string::npos) return std::nullopt;
  Words words{""};
  bool quoted = false;
  const std::string names = command.substr(0, redirect);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const char c = names[i];
    // Tested first because a single quote ends the quoting wherever it stands, with no escape
    // inside. Within quotes a backslash is therefore an ordinary character.
    if (c == '\'') {
      quoted = !quoted;
    } else if (quoted) {
      words.back().push_back(c);
    } else if (c == '\\' && i + 1 < names.size() && names[i + 1] == '\'') {
      words.back().push_back('\'');
      ++i;
    } else if (c == ' ') {
      words.emplace_back();
    } else if (std::string_view("\\\"`$&|;<>()*?[]#~{}!^%=,\t").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      words.back().push_back(c);
    }
  }
  if (quoted) return std::nullopt;
  return words;
}

// Every printable character a DOS name may hold.
std::string DosNameCharacters() {
  std::string characters;
  // The range leaves out the blank (32) and DEL (127). A name with a blank therefore comes only
  // from the explicit "A B" in HostileCopies.
  for (int c = 33; c < 127; ++c)
    if (IsPlainDosComponent(std::string(1, static_cast<char>(c)) + "A"))
      characters.push_back(static_cast<char>(c));
  return characters;
}

// Names that hold each DOS character alone and the pairs cmd.exe would act
// on, in the file's name, in a directory's name and in the target's.
std::vector<std::pair<std::string, std::string>> HostileCopies() {
  std::vector<std::string> parts;
  for (const char c : DosNameCharacters()) parts.push_back(std::string("X") + c + "Y");
  for (const char* pair : {"&&", "&DEL", "|", "^", "^^", "%VAR%", "%PATH%", "!X!", "(", ")", "()",
                           "<", ">", "A B", "'", "`ID`", "$(ID)", "%", "!"})
    parts.push_back(pair);
  std::vector<std::pair<std::string, std::string>> copies;
  // Only one of the two names carries the part, so the number of % signs in a command is the
  // number in that part: "%" gives one and "%PATH%" two.
  for (const std::string& part : parts) {
    copies.push_back({"C:\\UP\\" + part + ".ZIP", "C:\\FILES\\GAMES"});
    copies.push_back({"C:\\UP\\IN_" + part + "~1\\GAME.ZIP", "C:\\FILES\\GAMES"});
    copies.push_back({"C:\\UP\\GAME.ZIP", "C:\\FILES\\" + part + "\\GAME.ZIP"});
  }
  return copies;
}

// The last path component decides, whatever its case and with or without an extension. A directory
// called SH does not make COPIER a shell, and CMDX is not CMD.
TEST(InterpreterQuoting, KnowsInterpretersByTheirFileNames) {
  const std::pair<std::string_view, InterpreterKind> cases[] = {
      {"", InterpreterKind::kBuiltIn},
      {"C:\\COMMAND.COM", InterpreterKind::kDosCommand},
      {"c:\\dos\\command.com", InterpreterKind::kDosCommand},
      {"C:\\windows\\system32\\cmd.exe", InterpreterKind::kCmd},
      {"CMD", InterpreterKind::kCmd},
      {"/bin/sh", InterpreterKind::kShell},
      {"/usr/bin/bash", InterpreterKind::kShell},
      {"C:\\BIN\\DASH", InterpreterKind::kShell},
      {"C:\\TOOLS\\4DOS.EXE", InterpreterKind::kOther},
      {"C:\\BIN\\CMDX.EXE", InterpreterKind::kOther},
      {"C:\\SH\\COPIER", InterpreterKind::kOther},
  };
  for (const auto& [comspec, kind] : cases) EXPECT_EQ(KindOfInterpreter(comspec), kind) << comspec;
}

// Each name is judged separately and quoted as a whole, so a plain source stays bare beside a
// quoted target.
TEST(InterpreterQuoting, QuotesOnlyANameThatHoldsWhatCmdReads) {
  struct Case {
    std::string_view source, target, command;
  };
  const Case cases[] = {
      {"C:\\UP\\GAME.ZIP", "C:\\FILES\\GAMES", "COPY C:\\UP\\GAME.ZIP C:\\FILES\\GAMES > nul."},
      {"UP\\$'~{}#@`.ZIP", "FILES\\GAMES", "COPY UP\\$'~{}#@`.ZIP FILES\\GAMES > nul."},
      {"C:\\UP\\X&DEL.ZIP", "C:\\FILES\\GAMES", "COPY \"C:\\UP\\X&DEL.ZIP\" C:\\FILES\\GAMES > nul."},
      {"C:\\UP\\A.ZIP", "C:\\F\\^(1)\\A.ZIP", "COPY C:\\UP\\A.ZIP \"C:\\F\\^(1)\\A.ZIP\" > nul."},
      {"C:\\MY UP\\A!.ZIP", "C:\\F%", "COPY \"C:\\MY UP\\A!.ZIP\" \"C:\\F%\" > nul."},
  };
  for (const Case& c : cases) EXPECT_EQ(CopyCommand(c.source, c.target), c.command) << c.source;
  // Each DOS character alone: quoted exactly where cmd.exe reads it.
  for (const char c : DosNameCharacters()) {
    const std::string name = std::string("A") + c + ".ZIP";
    // Characters such as $ ' ` and # are absent here because they mean nothing to cmd.exe; a POSIX
    // shell's needs are met later by CommandFor.
    const bool quoted = std::string_view("&()^!%").find(c) != std::string_view::npos;
    EXPECT_EQ(CopyCommand(name, "B"), quoted ? "COPY \"" + name + "\" B > nul." : "COPY " + name + " B > nul.")
        << c;
  }
}

// What is composed, the built-in interpreter reads back as the very names.
TEST(InterpreterQuoting, TheBuiltInInterpreterReadsTheNamesBack) {
  for (const auto& [source, target] : HostileCopies()) {
    const CommandWords read = ReadCommand(CopyCommand(source, target));
    EXPECT_EQ(read.words, (Words{"COPY", source, target})) << source << " " << target;
    EXPECT_EQ(read.redirection, "nul.");
  }
  std::vector<std::string> copied;
  const CopyOutcome outcome = RunBuiltinCommand(
      "COPY \"C:\\A B>C\\X&.ZIP\" D > NUL",
      [&](std::string_view s, std::string_view d) {
        // Copied into strings because the comparison runs after the call has returned, when the
        // views may no longer be valid.
        copied = {std::string(s), std::string(d)};
        CopyOutcome copiedOutcome;
        // Gives the command something to print, so that the redirection to NUL has output to
        // discard; any call of the output callback fails the test.
        copiedOutcome.message = "1 file(s) copied";
        return copiedOutcome;
      },
      [](std::string_view bytes) { ADD_FAILURE() << "output to NUL: " << bytes; });
  EXPECT_EQ(copied, (Words{"C:\\A B>C\\X&.ZIP", "D"}));
  EXPECT_EQ(outcome.reason, "");
}

// Every interpreter reads each name as that name, or the copy is refused;
// a name that holds nothing it reads keeps the command as composed.
TEST(InterpreterQuoting, EachInterpreterGetsNamesOrARefusal) {
  for (const auto& [source, target] : HostileCopies()) {
    SCOPED_TRACE(source + " " + target);
    const std::string composed = CopyCommand(source, target);
    const Words names{"COPY", source, target};
    // A second % makes a variable's name of what lies between.
    const bool percent = std::count(composed.begin(), composed.end(), '%') > 1;
    // An exclamation mark alone does not stop cmd.exe: the command stays as composed and the flag
    // asks for delayed expansion to be off.
    const bool bang = composed.find('!') != std::string::npos;

    const InterpreterCommand cmd = CommandFor(InterpreterKind::kCmd, composed);
    EXPECT_EQ(cmd.refusal.empty(), !percent) << cmd.refusal;
    if (cmd.refusal.empty()) {
      EXPECT_EQ(cmd.command, composed);
      EXPECT_EQ(cmd.delayedExpansionOff, bang);
      EXPECT_EQ(AsCmdReadsIt(cmd.command, cmd.delayedExpansionOff), names);
    } else {
      EXPECT_NE(cmd.refusal.find(" holds %"), std::string::npos) << cmd.refusal;
    }

    // An unknown interpreter is not asked to turn delayed expansion off, so a name with ! is
    // refused here where cmd.exe would accept it.
    const InterpreterCommand other = CommandFor(InterpreterKind::kOther, composed);
    EXPECT_EQ(other.refusal.empty(), !percent && !bang) << other.refusal;
    EXPECT_FALSE(other.delayedExpansionOff);
    if (other.refusal.empty()) {
      EXPECT_EQ(AsCmdReadsIt(other.command, false), names);
    }

    const InterpreterCommand dos = CommandFor(InterpreterKind::kDosCommand, composed);
    EXPECT_EQ(dos.refusal, "");
    // Rebuilt from the bare names, because this interpreter's command carries no quotes even where
    // the composed one does.
    EXPECT_EQ(dos.command, "COPY " + source + " " + target + " > nul.");

    const InterpreterCommand shell = CommandFor(InterpreterKind::kShell, composed);
    EXPECT_EQ(shell.refusal, "");
    // Compared by meaning rather than by text, since the double quotes are replaced by the shell's
    // own quoting.
    EXPECT_EQ(AsShellReadsIt(shell.command), names) << shell.command;

    const InterpreterCommand builtIn = CommandFor(InterpreterKind::kBuiltIn, composed);
    EXPECT_EQ(builtIn.command, composed);
    EXPECT_EQ(builtIn.refusal, "");
  }
}

TEST(InterpreterQuoting, PlainNamesKeepTheCommandAndTheShellsQuotesCountTowardItsLength) {
  const std::string plain = "COPY C:\\UP\\GAME.ZIP C:\\FILES\\GAMES > nul.";
  // The shell is left out of this list: the backslashes in the paths are syntax to it, so even
  // plain names get quoted.
  for (const InterpreterKind kind : {InterpreterKind::kBuiltIn, InterpreterKind::kDosCommand,
                                     InterpreterKind::kCmd, InterpreterKind::kOther}) {
    const InterpreterCommand given = CommandFor(kind, plain);
    EXPECT_EQ(given.command, plain);
    EXPECT_FALSE(given.delayedExpansionOff);
    EXPECT_EQ(given.refusal, "");
  }
  // 124 characters as composed, 128 in the shell's quotes.
  const std::string source = "C:\\UP\\" + std::string(82, 'U') + "\\GAME.ZIP";
  const std::string composed = CopyCommand(source, "C:\\FILES\\GAMES");
  // The test needs a command exactly at the limit: one that fits as composed but is too long once
  // two pairs of quotes add 4.
  ASSERT_EQ(composed.size(), kLongestCommandTail);
  const InterpreterCommand shell = CommandFor(InterpreterKind::kShell, composed);
  EXPECT_NE(shell.refusal.find("128 characters"), std::string::npos) << shell.refusal;
  // The same command passes for cmd.exe, which shows that the refusal comes from the added quotes
  // and not from the composed length.
  EXPECT_EQ(CommandFor(InterpreterKind::kCmd, composed).refusal, "");
}

}  // namespace
}  // namespace quillet
