// The built-in COPY of the POSIX host.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/name_resolver.h"

namespace quillet::posix {

// Copies the file `source` names to `destination`, or into it when it is a
// directory (under the source's base name as typed). The bytes go to a
// temporary file beside the target, which is flushed, given the mode of a
// new file and the source's modification time, then renamed over the
// target; the directory is flushed last. A failure removes the temporary
// file and leaves the target as it was. Returns the interpreter's message.
std::string CopyFileAtomically(const NameResolver& names, std::string_view source,
                               std::string_view destination);

}  // namespace quillet::posix
