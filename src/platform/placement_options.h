// What a host's placement of a file (its built-in COPY, its move by link)
// is told: whether to sweep leftovers, where to report progress, whether
// to flush each placement.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace quillet {

// The directories a run has cleared of leftovers, by the host's key.
class SweptDirectories {
 public:
  // Whether `directory` is yet to be swept; from now on it is not.
  bool Due(const std::string& directory) { return swept_.insert(directory).second; }

 private:
  std::set<std::string> swept_;
};

struct PlacementOptions {
  // The run holds the board lock: temporary files that killed runs left in
  // the target's directory (".quillet-*.tmp") are removed first, once for
  // each directory a run places into (those already swept are in
  // `swept`; without it, each time). Only under the lock, so that no run
  // still at work owns one; process numbers mean nothing across the
  // machines that share a board, so they are not looked at.
  bool sweepLeftovers = false;
  SweptDirectories* swept = nullptr;
  // Told the bytes copied so far of the whole, after each step.
  std::function<void(std::uint64_t copied, std::uint64_t total)> progress = {};
  // Flush each placed file and its directory; false where the caller
  // flushes the whole volume once for many.
  bool flushEach = true;

  // Whether `directory` is to be swept now.
  bool SweepDue(const std::string& directory) const {
    return sweepLeftovers && (swept == nullptr || swept->Due(directory));
  }
};

}  // namespace quillet
