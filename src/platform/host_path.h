// A host path from the command line or the environment, cut into the
// directory that holds it and its name, by the rules of the host's paths.
//
// POSIX paths separate at "/" only: a backslash is a character of a name.
// Windows paths separate at "\" and "/" alike, and "X:" before the rest
// names a drive.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

enum class PathStyle { kPosix, kWindows };

// Returns the style of this host's paths.
PathStyle HostPathStyle();

struct HostPathParts {
  std::string directory;  // with its last separator ("dir/", "C:\", "C:"); "." for none
  std::string name;       // what follows it
};

// Returns `path` cut after its last separator under `style`.
HostPathParts SplitHostPath(std::string_view path, PathStyle style);

// Returns `path` cut as this host's paths are.
inline HostPathParts SplitHostPath(std::string_view path) {
  return SplitHostPath(path, HostPathStyle());
}

// Returns `name` in the host directory `directory`, joined by the style's
// separator unless `directory` ends in one already (or is a bare drive,
// "C:"): a Windows path shown to the sysop keeps one kind of separator.
std::string JoinHostPath(std::string_view directory, std::string_view name, PathStyle style);

inline std::string JoinHostPath(std::string_view directory, std::string_view name) {
  return JoinHostPath(directory, name, HostPathStyle());
}

}  // namespace quillet
