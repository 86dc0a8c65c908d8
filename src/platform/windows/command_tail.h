// The command tail of a Windows process: its command line after the
// program's name, as DOS would have passed it.
#pragma once

#include <string_view>

namespace quillet::windows {

// Returns what follows the program name in `commandLine` (GetCommandLineW),
// without the blanks and tabs after the name. The name ends as the C
// runtime ends argv[0]: at the first blank or tab outside double quotes,
// with no backslash escapes, since a path may end in a backslash.
std::wstring_view CommandTailOf(std::wstring_view commandLine);

}  // namespace quillet::windows
