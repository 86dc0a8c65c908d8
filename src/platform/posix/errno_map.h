// The one place where errno becomes a DOS error number.
//
// errno names a condition (error_condition.h), and the condition's row in
// the shared table gives the number; only the first step is the POSIX
// host's own.
#pragma once

#include "platform/error_condition.h"

namespace quillet::posix {

// Returns the condition that errno `error` stands for.
Condition ConditionOf(int error);

// Returns the DOS error number for errno `error` met during `op`.
int DosErrorFor(Operation op, int error);

}  // namespace quillet::posix
