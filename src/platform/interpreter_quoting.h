// The copy command as each command interpreter is to be given it, so that
// the names in it reach COPY as names and never as the interpreter's syntax.
//
// The placing composes one command (CopyCommand): each name bare, as the
// board's callers have always seen it, unless it holds a character that
// cmd.exe reads as an operator, a separator or an expansion; such a name
// goes in double quotes, which the built-in interpreter reads too. Before
// another interpreter is started, the host takes that command to the form
// its interpreter needs (CommandFor): COMMAND.COM, which has no quotes and
// whose operators no DOS name holds, gets every name bare; cmd.exe gets the
// quotes, and is started with delayed expansion off where a name holds
// "!"; a POSIX shell gets its own quotes. A name no form carries safely
// (a second "%" for cmd.exe, whose command line expands %NAME% even in
// quotes and has no escape for it there) is refused, with the reason.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

// The longest command tail an interpreter takes, whichever runs it.
inline constexpr std::size_t kLongestCommandTail = 124;

enum class InterpreterKind {
  kBuiltIn,     // no COMSPEC: the host's own COPY
  kDosCommand,  // COMMAND.COM: the board's own, under an emulator
  kCmd,         // cmd.exe
  kShell,       // a POSIX shell: sh, bash, dash, ksh, zsh...
  kOther,       // any other program: given what cmd.exe is given
};

// Returns the kind of the interpreter `comspec` names, judged by its file
// name (any case, any directory, any extension); empty: the built-in one.
InterpreterKind KindOfInterpreter(std::string_view comspec);

// Returns whether cmd.exe reads `c` as anything but a character of a name:
// & | < > ( ) ^ (operators), ! and % (expansions), " and the separators
// (blank, tab , ; =).
bool IsCmdSyntax(char c);

// Returns "COPY source target > nul.", each name in double quotes where it
// holds a character of IsCmdSyntax, else bare. No DOS name holds a double
// quote, so none is escaped.
std::string CopyCommand(std::string_view source, std::string_view target);

// A command as an interpreter is to be given it.
struct InterpreterCommand {
  std::string command;  // what follows /C
  // cmd.exe is to be started with /V:OFF before /C: a name holds "!",
  // which delayed expansion (on where the registry turns it on) would read.
  bool delayedExpansionOff = false;
  // Not empty: the command is not to be run, and this says why.
  std::string refusal;
};

// Returns `composed` (from CopyCommand) as an interpreter of `kind` is to
// be given it: unchanged where no name holds a character of IsCmdSyntax
// (and, for a shell, of its own syntax). Refuses, for cmd.exe and any
// other interpreter but COMMAND.COM and a shell, names that hold two "%"
// or more between them, and for an interpreter not known to be cmd.exe a
// name holding "!"; refuses a command that its quotes make longer than
// kLongestCommandTail.
InterpreterCommand CommandFor(InterpreterKind kind, std::string_view composed);

}  // namespace quillet
