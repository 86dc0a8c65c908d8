#include "platform/posix/name_resolver.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

std::string Parent(const std::string& path) {
  const auto cut = path.find_last_of('/');
  return cut == 0 || cut == std::string::npos ? "/" : path.substr(0, cut);
}

std::vector<std::string> SplitHostPath(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto cut = path.find('/');
    if (cut != 0) parts.emplace_back(path.substr(0, cut));
    path.remove_prefix(cut == std::string_view::npos ? path.size() : cut + 1);
  }
  return parts;
}

// The name as the run was given it, for a diagnostic.
std::string DisplayName(const DosName& name) {
  std::string text;
  if (name.drive != 0) text += std::string(1, name.drive) + ":";
  if (name.rooted) text += "\\";
  for (std::size_t i = 0; i < name.components.size(); ++i) {
    if (i > 0) text += "\\";
    text += name.components[i];
  }
  return text;
}

constexpr int kMostLinks = 40;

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
                           const std::array<std::string, 26>& driveRoots)
    : trustedUser_(geteuid()) {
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
    if (roots_[d].empty()) {
      const std::string letter(1, name.drive);
      return HostError{name.rooted ? dos_error::kPathNotFound : dos_error::kDeviceUnavailable, 0,
                       DisplayName(name) + ": drive " + letter +
                           ": is not mapped; set QUILLET_DRIVE_" + letter +
                           " to its host directory"};
    }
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

  return WalkBelow(root, std::move(components), name);
}

Expected<std::string> NameResolver::WalkBelow(const std::string& root,
                                              std::vector<std::string> components,
                                              const DosName& name) const {
  // The components still to walk, the next one last.
  std::reverse(components.begin(), components.end());
  std::string path = root;
  // A link that the name itself ends in stays the name: the file is opened
  // through it, but a delete removes the link, never what it points at.
  std::string finalLink;
  int linksFollowed = 0;
  while (!components.empty()) {
    const std::string component = std::move(components.back());
    components.pop_back();
    if (component == "." || component.empty()) continue;
    if (component == "..") {
      path = Parent(path);
      continue;
    }
    const std::string next = Join(path, FindEntry(path, component));
    struct stat st {};
    if (lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      path = next;
      continue;
    }
    // A link is followed only when this run's user or root made it: the
    // board's own account must not be able to point a run that may be
    // root's at any file of the host.
    if (st.st_uid != trustedUser_ && st.st_uid != 0)
      return HostError{dos_error::kPathFileAccessError, 0,
                       DisplayName(name) + ": the symbolic link " + next + " belongs to user " +
                           std::to_string(st.st_uid) +
                           ", not to the user this run runs as nor to root"};
    if (++linksFollowed > kMostLinks) return HostError{dos_error::kPathNotFound, ELOOP};
    if (components.empty() && finalLink.empty()) finalLink = next;
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t length = readlink(next.c_str(), target.data(), target.size());
    if (length < 0) return HostError{dos_error::kPathNotFound, errno};
    target.resize(static_cast<std::size_t>(length));
    if (!target.empty() && target.front() == '/') path = "/";
    std::vector<std::string> parts = SplitHostPath(target);
    components.insert(components.end(), parts.rbegin(), parts.rend());
  }
  return finalLink.empty() ? path : finalLink;
}

}  // namespace quillet::posix
