// How far an upload has come: what the run must undo when it fails.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace quillet {

// The file this run put into the file directory.
struct Placement {
  std::string destination;
  // The file the destination holds as far as the run knows: the
  // placeholder, then the copy.
  FileStatus placed;
  // The empty file that was there before the run, when the probe found one
  // rather than creating it: the run leaves it as it found it.
  std::optional<FileStatus> former;
  // The source was moved by link: the placed file is the source itself,
  // whose mode was changed to that of a new file.
  bool linked = false;
  std::string source;
  FileStatus sourceAtProbe;
};

struct UploadProgress {
  std::unique_ptr<BoardLock> lock;
  // What was placed and is not yet catalogued: one file, or a batch.
  std::vector<Placement> placements;
  bool catalogued = false;  // the entries are on disk: nothing may be undone

  // Whether the run holds the board lock for real: only then may it undo
  // anything, since without it another run may have built on what it wrote.
  bool Locked() const { return lock && lock->held(); }
  // Whether a failure now may take the placements back: only under the
  // lock, and only before the entries were written.
  bool MayTakeBack() const { return !catalogued && Locked(); }
};

}  // namespace quillet
