// The built-in COPY of the Windows host.
#pragma once

#include <string>
#include <string_view>

namespace quillet::windows {

// Copies the file `source` names to `destination`, or into it when it is a
// directory (under the source's base name as typed). The bytes go to a
// temporary file beside the target, which gets the source's modification
// time and is flushed (FlushFileBuffers), then takes the target's name in
// one step (MoveFileExW, replacing, written through). A read-only target
// is not replaced. A failure removes the temporary file and leaves the
// target as it was. Returns the interpreter's message.
std::string CopyFileAtomically(std::string_view source, std::string_view destination);

}  // namespace quillet::windows
