// Small facts of POSIX host paths and modes that the host's parts share.
#pragma once

#include <sys/types.h>

#include <string>

namespace quillet::posix {

// The directory that holds `path`: "/" for a file at the root, "." for a
// bare name.
inline std::string ParentOf(const std::string& path) {
  const auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// A mode without any write bit stands for the DOS read-only attribute.
inline bool IsReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

}  // namespace quillet::posix
