// The built-in command interpreter: what runs a command when no COMSPEC
// names another one.
//
// It knows one command, COPY, in the form "COPY source destination > nul.".
// Its messages go to its own output, which "> nul" (any case, with or
// without the period) sends to the null device. It reports nothing back to
// the caller: the caller looks at the destination, as with a real
// interpreter.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillet {

// Copies one file the host's way. Returns the interpreter's message:
// "1 file(s) copied", or the reason it failed.
using CopyFile = std::function<std::string(std::string_view source,
                                           std::string_view destination)>;
using WriteOutput = std::function<void(std::string_view bytes)>;

void RunBuiltinCommand(std::string_view command, const CopyFile& copy,
                       const WriteOutput& output);

}  // namespace quillet
