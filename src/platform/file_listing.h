// How the programs list a file directory whose every file's length they
// need: a board's directory may hold 100,000 files, so the lengths are
// taken by a few threads at once.
#pragma once

#include <string_view>
#include <vector>

#include "platform/host.h"

namespace quillet {

// Threads that take lengths at once: the stat calls of a large directory
// scale up to about this many, and more would crowd a shared machine.
inline constexpr unsigned kListingWorkers = 4;

inline Expected<std::vector<DirectoryEntry>> ListWithLengths(Host& host, std::string_view directory) {
  return host.ListDirectoryInParallel(directory, kListingWorkers);
}

}  // namespace quillet
