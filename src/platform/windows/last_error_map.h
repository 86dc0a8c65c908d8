// The one place where a Win32 error (GetLastError) becomes a DOS error
// number, or words for the sysop.
#pragma once

#include <string>

namespace quillet::windows {

enum class Operation { kOpen, kReadWrite, kClose, kDelete, kOther };

// Returns the DOS error number for the Win32 error `error` met during `op`.
// (`error` is a DWORD; the header keeps <windows.h> out of its users.)
int DosErrorFor(Operation op, unsigned long error);

// Returns the system's own text for `error` (FormatMessageW), in code page
// 437, without its closing period and line end; "error N" where the system
// has none.
std::string ReasonFor(unsigned long error);

}  // namespace quillet::windows
