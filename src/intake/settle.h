// The settle rule: a file whose time is too recent is still being
// written, and waits for a later run.
#pragma once

#include <cstdint>

namespace quillet {

// Whether `settleSeconds` have not yet passed from `since` to `now`, both
// in nanoseconds.
inline bool StillSettling(std::int64_t now, std::int64_t since, long settleSeconds) {
  return now - since < settleSeconds * 1'000'000'000LL;
}

}  // namespace quillet
