// The built-in command interpreter: what runs a command when no COMSPEC
// names another one.
//
// It knows one command, COPY, in the form "COPY source destination > nul.".
// A name may be in double quotes, as the placing writes one that holds a
// character cmd.exe would read as syntax: blanks and ">" inside quotes are
// the name's, and the quotes are no part of it. Its messages go to its own
// output, which "> nul" (any case, with or without the period) sends to
// the null device. The caller still looks at
// the destination, as with a real interpreter; what the COPY says of a
// failure only explains it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace quillet {

// What a COPY did: the message the interpreter shows ("1 file(s)
// copied", "Insufficient disk space"), and after a failure its reason in
// the operating system's words and whether the source was to blame.
struct CopyOutcome {
  std::string message;
  std::string reason;
  bool sourceAtFault = false;
  // The target was free when the copy began, and another program took its
  // name before the copy was done: nothing of the copy is there.
  bool nameTaken = false;
  // The copy itself, as it was once it took its name, where the copy
  // looked at it: what arrived, whatever the name holds by now.
  std::optional<FileStatus> placed = std::nullopt;
};

// Copies one file the host's way.
using CopyFile = std::function<CopyOutcome(std::string_view source,
                                           std::string_view destination)>;
using WriteOutput = std::function<void(std::string_view bytes)>;

// A command as the interpreter reads it.
struct CommandWords {
  // The words before the redirection, split at blanks and tabs outside
  // double quotes, the quotes dropped.
  std::vector<std::string> words;
  // What follows the first ">" outside quotes, trimmed; empty: none.
  std::string redirection;
};
CommandWords ReadCommand(std::string_view command);

// Returns what the command did; a command other than COPY fails with its
// message as the reason.
CopyOutcome RunBuiltinCommand(std::string_view command, const CopyFile& copy,
                              const WriteOutput& output);

}  // namespace quillet
