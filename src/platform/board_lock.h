// What every host's board lock shares: the lock that could not be taken,
// and how the wait for one is told.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "platform/host.h"

namespace quillet {

// The file system could not lock: the run goes on alone, and says why.
class UnheldLock final : public BoardLock {
 public:
  explicit UnheldLock(std::string reason) : reason_(std::move(reason)) {}
  std::string whyNotHeld() const override { return reason_; }

 private:
  std::string reason_;
};

// "10 minutes", "1 minute", or "30 ms" for a wait of no whole minutes.
inline std::string LockWaitText(std::chrono::milliseconds wait) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(wait).count();
  if (minutes > 0 && wait == std::chrono::minutes(minutes))
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  return std::to_string(wait.count()) + " ms";
}

}  // namespace quillet
