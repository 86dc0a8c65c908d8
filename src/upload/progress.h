// How far an upload has come: what the run must undo when it fails.
#pragma once

#include <memory>
#include <optional>
#include <string>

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
  std::optional<Placement> placement;
  bool catalogued = false;  // the entry is on disk: nothing may be undone

  // The placement to take back, when the run fails now: only under a lock
  // that is really held, and only before the entry was written.
  const Placement* PendingPlacement() const {
    if (catalogued || !placement || !lock || !lock->held()) return nullptr;
    return &*placement;
  }
};

}  // namespace quillet
