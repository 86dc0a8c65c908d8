// The built-in COPY of the Windows host, and what it shares with the move
// by link: temporary files beside the target, and the sweep of their
// leftovers.
#pragma once

#include <string>
#include <string_view>

#include "platform/command_interpreter.h"
#include "platform/placement_options.h"
#include "platform/temporary_file.h"
#include "platform/windows/win32.h"

namespace quillet::windows {

// Copies the file `source` names to `destination`, or into it when it is a
// directory (under the source's base name as typed); names without a full
// path start from `currentDirectory` (empty: the process's own). The bytes
// go to a temporary file beside the target, which gets the source's
// modification time and is flushed (FlushFileBuffers), then takes the
// target's name in one step (MoveFileExW, replacing, written through). A read-only target
// is not replaced. A failure removes the temporary file and leaves the
// target as it was. Returns the interpreter's message and, on a failure,
// its reason in the system's words.
CopyOutcome CopyFileAtomically(std::string_view source, std::string_view destination,
                               PlacementOptions options = {},
                               const std::wstring& currentDirectory = {});

// A temporary file in `directory`, removed by its name there when dropped
// uncommitted.
TemporaryFile TemporaryIn(const std::wstring& directory);
// The wide spelling of a temporary file's name.
std::wstring WideName(const std::string& name);
// What a try at a temporary file's name did, from its Win32 error.
NameTry Tried(DWORD error);

// Removes the leftovers (".quillet-*.tmp") in `directory` where the
// options say so and the run has not swept it yet.
void SweepOnce(const PlacementOptions& options, const std::wstring& directory);

}  // namespace quillet::windows
