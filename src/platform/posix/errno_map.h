// The one place where errno becomes a DOS error number.
#pragma once

namespace quillet::posix {

enum class Operation { kOpen, kReadWrite, kClose, kDelete, kOther };

// Returns the DOS error number for errno `error` met during `op`.
int DosErrorFor(Operation op, int error);

}  // namespace quillet::posix
