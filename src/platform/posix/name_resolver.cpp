#include "platform/posix/name_resolver.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "platform/ascii.h"
#include "platform/dos_error.h"

namespace quillet::posix {
namespace {

std::string RealDirectory(const std::string& path) {
  if (path.empty()) return {};
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  struct stat st {};
  if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return resolved;
}

// Components of `path` below `root`, or false when root does not hold it.
bool ComponentsBelow(const std::string& root, const std::string& path,
                     std::vector<std::string>& components) {
  std::string_view rest = path;
  if (root != "/") {
    if (rest.substr(0, root.size()) != root) return false;
    rest.remove_prefix(root.size());
    if (!rest.empty() && rest.front() != '/') return false;
  }
  components.clear();
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const auto cut = rest.find('/');
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty()) components.emplace_back(part);
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut);
  }
  return true;
}

std::string Join(const std::string& directory, const std::string& entry) {
  return directory == "/" ? "/" + entry : directory + "/" + entry;
}

}  // namespace

std::string FindEntry(const std::string& directory, const std::string& component) {
  const std::string exact = Join(directory, component);
  struct stat st {};
  if (lstat(exact.c_str(), &st) == 0) return component;

  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return component;
  std::string best;
  bool found = false;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!ascii::EqualsIgnoringCase(name, component)) continue;
    if (!found || name < best) best = name;
    found = true;
  }
  return found ? best : component;
}

NameResolver::NameResolver(std::string workingDirectory,
                           const std::array<std::string, 26>& driveRoots) {
  cwd_ = RealDirectory(workingDirectory);
  if (cwd_.empty()) cwd_ = workingDirectory;
  std::size_t deepest = 0;
  std::vector<std::string> unused;
  for (int d = 0; d < 26; ++d) {
    roots_[d] = RealDirectory(driveRoots[d]);
    if (roots_[d].empty() || !ComponentsBelow(roots_[d], cwd_, unused)) continue;
    const std::size_t depth = roots_[d] == "/" ? 1 : roots_[d].size() + 1;
    if (depth > deepest) {
      deepest = depth;
      currentDrive_ = d;
    }
  }
}

Expected<std::string> NameResolver::Resolve(std::string_view dosName) const {
  auto parsed = ParseDosName(dosName);
  if (!parsed) return parsed.error();
  return ResolveParsed(*parsed);
}

Expected<std::string> NameResolver::ResolveParsed(const DosName& name) const {
  const std::string currentRoot = currentDrive_ < 0 ? "/" : roots_[currentDrive_];
  std::string root = currentRoot;
  std::vector<std::string> components;
  const bool relativeToCwd =
      !name.rooted && (name.drive == 0 || name.drive - 'A' == currentDrive_);

  if (name.drive != 0) {
    const int d = name.drive - 'A';
    if (d < 0 || d >= 26) return HostError{dos_error::kBadFileName};
    if (roots_[d].empty())
      return HostError{name.rooted ? dos_error::kPathNotFound
                                   : dos_error::kDeviceUnavailable};
    root = roots_[d];
  }
  if (relativeToCwd) ComponentsBelow(root, cwd_, components);

  for (const std::string& component : name.components) {
    if (component == ".") continue;
    if (component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }

  std::string path = root;
  for (const std::string& component : components)
    path = Join(path, FindEntry(path, component));
  return path;
}

}  // namespace quillet::posix
