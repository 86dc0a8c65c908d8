// The one place where a Win32 error (GetLastError) becomes a DOS error
// number.
#pragma once

namespace quillet::windows {

enum class Operation { kOpen, kReadWrite, kClose, kDelete, kOther };

// Returns the DOS error number for the Win32 error `error` met during `op`.
// (`error` is a DWORD; the header keeps <windows.h> out of its users.)
int DosErrorFor(Operation op, unsigned long error);

}  // namespace quillet::windows
