// The command interpreter that COMSPEC names, run as a child process.
//
// It is started directly (no search of PATH) as "<COMSPEC>" /C <command>
// and waited for. Its environment is the run's own with COPYCMD=/Y: the
// destination always exists (the run's empty placeholder), and outside a
// batch file cmd.exe's COPY would ask before overwriting it, behind
// "> nul." where no one can answer.
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.h"

namespace quillet::windows {

// Returns the command line the interpreter is given.
std::wstring InterpreterCommandLine(const std::wstring& comspec, std::string_view command);

// Returns `block` (NAME=value strings, each ended by a null, the block by
// one more, as GetEnvironmentStringsW gives it) with COPYCMD=/Y in place of
// any COPYCMD, kept in the order of names that Windows keeps.
std::wstring InterpreterEnvironment(const wchar_t* block);

// Runs `command` through `comspec` in `directory` (empty: this process's
// own) and waits for it to end; what it did is not looked at. Raises 7
// when there is no memory to start it, else 5 when it cannot be started.
Expected<void> RunInterpreter(const std::wstring& comspec, std::string_view command,
                              const std::wstring& directory = {});

}  // namespace quillet::windows
