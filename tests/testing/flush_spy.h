// What the test process really flushed: fsync, fdatasync and syncfs are
// defined here, in the test executables, so that every flush the host
// makes (the built-in copy's own included) is seen, then made.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace quillet::testing {

struct SeenFlush {
  enum Kind { kData, kVolume } kind;
  std::uint64_t device;
  std::uint64_t inode;  // of the file or directory flushed
  bool directory;
};

// Collects the flushes made while it lives; one made while another lives
// collects them too, and the outer one goes on after it.
class FlushSpy {
 public:
  FlushSpy();
  ~FlushSpy();
  FlushSpy(const FlushSpy&) = delete;
  FlushSpy& operator=(const FlushSpy&) = delete;
  const std::vector<SeenFlush>& seen() const { return seen_; }
  void Saw(const SeenFlush& flush);

 private:
  std::vector<SeenFlush> seen_;
  FlushSpy* outer_ = nullptr;
};

}  // namespace quillet::testing
