// The command interpreter that COMSPEC names, run as a child process.
//
// It is started directly (no search of PATH) as "<COMSPEC>" /C <command>
// and waited for, with the command in the form its kind of interpreter
// reads names in (CommandFor). Its environment is the run's own with
// COPYCMD=/Y: the destination always exists (the run's empty placeholder),
// and outside a batch file cmd.exe's COPY would ask before overwriting it,
// behind "> nul." where no one can answer. Its standard input is the null
// device, so that no question it asks (DEL's "Are you sure") waits for an
// answer while the run holds the board.
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.h"
#include "platform/host.h"

namespace quillet::windows {

// Returns the command line the interpreter is given; /V:OFF before /C
// where `delayedExpansionOff`.
std::wstring InterpreterCommandLine(const std::wstring& comspec, std::string_view command,
                                    bool delayedExpansionOff = false);

// Returns `block` (NAME=value strings, each ended by a null, the block by
// one more, as GetEnvironmentStringsW gives it) with COPYCMD=/Y in place of
// any COPYCMD, kept in the order of names that Windows keeps.
std::wstring InterpreterEnvironment(const wchar_t* block);

// Runs `command` through `comspec` in `directory` (empty: this process's
// own) and waits for it to end; what it did is not looked at. Raises 7
// when there is no memory to start it, else 5 when it cannot be started.
Expected<void> RunInterpreter(const std::wstring& comspec, std::string_view command,
                              const std::wstring& directory = {},
                              bool delayedExpansionOff = false);

// Runs the copy command `composed` (from CopyCommand) through `comspec`
// (code page 437) in `directory`, in the form CommandFor gives for its
// kind. Returns no reason where it ran, the refusal as a reason of the
// source's where CommandFor refuses it (nothing is started); raises what
// RunInterpreter raises.
Expected<CommandReport> RunCopyThroughInterpreter(std::string_view comspec,
                                                  std::string_view composed,
                                                  const std::wstring& directory = {});

}  // namespace quillet::windows
