// The one place where a Win32 error (GetLastError) becomes a DOS error
// number, or words for the sysop.
//
// The error names a condition (error_condition.h), and the condition's row
// in the shared table gives the number; only the first step is the Windows
// host's own. (`error` is a DWORD; the header keeps <windows.h> out of its
// users.)
#pragma once

#include <string>

#include "platform/error_condition.h"

namespace quillet::windows {

// Returns the condition that the Win32 error `error` stands for.
Condition ConditionOf(unsigned long error);

// Returns the DOS error number for the Win32 error `error` met during `op`.
int DosErrorFor(Operation op, unsigned long error);

// Returns the system's own text for `error` (FormatMessageW), in code page
// 437, without its closing period and line end; "error N" where the system
// has none.
std::string ReasonFor(unsigned long error);

}  // namespace quillet::windows
