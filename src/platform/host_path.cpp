/*
 * Cuts and joins host paths as text alone, without asking the file system whether anything exists
 * there.
 */
#include "platform/host_path.h"

namespace quillet {

HostPathParts SplitHostPath(std::string_view path, PathStyle style) {
  std::size_t cut = std::string_view::npos;
  if (style == PathStyle::kPosix) {
    cut = path.rfind('/');
  } else {
    cut = path.find_last_of("\\/");
    // "C:NAME" is NAME in drive C's current directory.
    if (cut == std::string_view::npos && path.size() >= 2 && path[1] == ':') cut = 1;
  }
  if (cut == std::string_view::npos) return {".", std::string(path)};
  // The separator stays with the directory, so "/etc" gives "/" and "etc", and "dir/" gives an
  // empty name.
  return {std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1))};
}

std::string JoinHostPath(std::string_view directory, std::string_view name, PathStyle style) {
  std::string joined(directory);
  const bool windows = style == PathStyle::kWindows;
  const bool ended = !joined.empty() && (joined.back() == '/' || (windows && joined.back() == '\\'));
  // A backslash after "C:" would turn drive C's current directory into its root.
  const bool bareDrive = windows && joined.size() == 2 && joined[1] == ':';
  if (!joined.empty() && !ended && !bareDrive) joined += windows ? '\\' : '/';
  return joined + std::string(name);
}

}  // namespace quillet
