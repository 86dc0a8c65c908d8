// The sysop's words for a failed operation on a name: which directory is
// missing, or the system's reason. The wording is every host's; each host
// gives only what it knows of its own paths.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// "NAME: directory DIR (PATH) does not exist", where `missing` is the
// highest host directory that is not there and lies `levels` directories
// above the named file; the directory as the DOS name spells it comes
// first, where the name has that many directories.
std::string MissingDirectoryText(std::string_view name, int levels, const std::string& missing);

// What went wrong with `name`, which led to `path`. `paths` is the host's:
//   bool IsTop(const Path&): a root, above which nothing is looked for;
//   Path Parent(const Path&): the directory that holds a path;
//   bool Exists(const Path&): something is there;
//   std::string Shown(const Path&): the path as the sysop reads it.
// `missing` says the system found nothing (its file or its directory);
// `reason` is the system's own text for anything else.
template <class Path, class Paths>
std::string DescribeFailure(std::string_view name, const Path& path, bool missing,
                            std::string_view reason, const Paths& paths) {
  if (!missing) return std::string(name) + " (" + paths.Shown(path) + "): " + std::string(reason);
  // The highest directory of the path that is not there.
  Path highest;
  int levels = 0;
  for (Path up = paths.Parent(path); !paths.IsTop(up) && !paths.Exists(up); up = paths.Parent(up)) {
    highest = up;
    ++levels;
  }
  if (levels > 0) return MissingDirectoryText(name, levels, paths.Shown(highest));
  return std::string(name) + " (" + paths.Shown(path) + ") does not exist";
}

}  // namespace quillet
