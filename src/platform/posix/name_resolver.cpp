#include "platform/posix/name_resolver.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/posix/host_path.h"
#include "platform/posix/system_calls.h"
#include "platform/temporary_file.h"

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

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A parent above the root stays the root.
std::string Parent(const std::string& path) {
  return path.find('/') == std::string::npos ? "/" : ParentOf(path);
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

std::unordered_map<std::string, std::string> ListDirectory(const std::string& directory) {
  std::unordered_map<std::string, std::string> names;
  const DirectoryStream dir = OpenDirectoryStream(directory);
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    auto [it, added] = names.try_emplace(ascii::UpperCased(name), name);
    if (!added && name < it->second) it->second = name;
  }
  return names;
}

std::string MatchIgnoringCase(const std::unordered_map<std::string, std::string>& listing,
                              const std::string& component) {
  const auto found = listing.find(ascii::UpperCased(component));
  return found == listing.end() ? component : found->second;
}

std::string NameResolver::EntryOf(const std::string& directory, const std::string& component,
                                  struct stat& st, bool& exists) const {
  const std::string exact = Join(directory, component);
  exists = lstat(exact.c_str(), &st) == 0;
  if (exists) return component;
  // A name that is not there as spelled is looked for in any case; the
  // directory's listing is kept a short while, so that a run placing many
  // files into one directory does not read it once for each.
  // A listing holds while the directory has not changed since (but for
  // what the run itself did, which it notes).
  const auto now = std::chrono::steady_clock::now();
  struct stat dir {};
  const bool known = stat(directory.c_str(), &dir) == 0;
  auto cached = listings_.find(directory);
  if (!known || cached == listings_.end() || now - cached->second.read > kListingLife ||
      !SameTime(cached->second.modified, dir.st_mtim)) {
    if (const auto looked = LookOnce(directory, component, dir, known, now)) {
      if (*looked != component) exists = lstat(Join(directory, *looked).c_str(), &st) == 0;
      return *looked;
    }
    if (listings_.size() > kListingsKept) listings_.clear();
    cached = listings_
                 .insert_or_assign(directory, Listing{ListDirectory(directory), now, dir.st_mtim})
                 .first;
  }
  const std::string found = MatchIgnoringCase(cached->second.names, component);
  if (found != component) exists = lstat(Join(directory, found).c_str(), &st) == 0;
  return found;
}

std::optional<std::string> FindIgnoringCase(const std::string& directory,
                                            const std::string& component,
                                            std::vector<std::string>& leftovers) {
  std::optional<std::string> found;
  const DirectoryStream dir = OpenDirectoryStream(directory);
  if (!dir) return found;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (ascii::EqualsIgnoringCase(name, component) && (!found || name < *found)) found = name;
    if (IsTemporaryFileName(name)) leftovers.emplace_back(name);
  }
  return found;
}

std::optional<std::string> NameResolver::LookOnce(const std::string& directory,
                                                  const std::string& component,
                                                  const struct stat& dir, bool known,
                                                  std::chrono::steady_clock::time_point now) const {
  // A directory that needed a listing once in this run is a batch's: its
  // listing is read again when it is out of date, with no look first.
  if (batchDirectories_.contains(directory)) return std::nullopt;
  const std::string upper = ascii::UpperCased(component);
  const auto before = looks_.find(directory);
  if (known && before != looks_.end() && now - before->second.read <= kListingLife) {
    const Look& look = before->second;
    if (look.component == upper) {
      // The same name again, the directory unchanged: what the look found.
      if (SameTime(look.modified, dir.st_mtim)) return look.matched ? look.found : component;
    } else {
      // Another name in the same directory: a batch, which keeps a listing.
      looks_.erase(before);
      if (batchDirectories_.size() > kListingsKept) batchDirectories_.clear();
      batchDirectories_.insert(directory);
      return std::nullopt;
    }
  }
  if (looks_.size() > kListingsKept) looks_.clear();
  Look look;
  const auto found = FindIgnoringCase(directory, component, look.leftovers);
  look.component = upper;
  look.matched = found.has_value();
  if (found) look.found = *found;
  look.read = now;
  look.modified = dir.st_mtim;
  look.lockTakings = lockTakings_;
  if (known) looks_.insert_or_assign(directory, std::move(look));
  return found ? *found : component;
}

std::optional<std::vector<std::string>> NameResolver::LeftoversSeen(
    const std::string& directory) const {
  const auto look = looks_.find(directory);
  if (look == looks_.end() || lockTakings_ == 0 || look->second.lockTakings != lockTakings_)
    return std::nullopt;
  return look->second.leftovers;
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

bool NameResolver::MapDrive(char letter, const std::string& root) {
  const char upper = ascii::ToUpper(letter);
  if (upper < 'A' || upper > 'Z') return false;
  std::string real = RealDirectory(root);
  if (real.empty()) return false;
  roots_[static_cast<std::size_t>(upper - 'A')] = std::move(real);
  std::erase_if(aliases_, [upper](const auto& alias) { return alias.first[0] == upper; });
  return true;
}

namespace {

// The key of an alias: "L:\ALIAS", upper-cased.
std::string AliasKey(char letter, std::string_view alias) {
  return std::string(1, ascii::ToUpper(letter)) + ":\\" + ascii::UpperCased(alias);
}

}  // namespace

bool NameResolver::Alias(char letter, const std::string& alias, const std::string& hostName) {
  const auto [it, added] = aliases_.try_emplace(AliasKey(letter, alias), hostName);
  return added || it->second == hostName;
}

std::optional<DosName> NameResolver::Aliased(std::string_view dosName) const {
  if (aliases_.empty() || dosName.size() < 4 || dosName[1] != ':' ||
      (dosName[2] != '\\' && dosName[2] != '/'))
    return std::nullopt;
  const auto found = aliases_.find(AliasKey(dosName[0], dosName.substr(3)));
  if (found == aliases_.end()) return std::nullopt;
  return DosName{ascii::ToUpper(dosName[0]), true, {found->second}};
}

void NameResolver::NoteMade(const std::string& path) const {
  NoteMadeInLook(path);
  const auto cached = listings_.find(Parent(path));
  if (cached == listings_.end()) return;
  struct stat dir {};
  if (stat(Parent(path).c_str(), &dir) != 0) {
    listings_.erase(cached);
    return;
  }
  cached->second.modified = dir.st_mtim;
  const std::string name = path.substr(path.find_last_of('/') + 1);
  auto [it, added] = cached->second.names.try_emplace(ascii::UpperCased(name), name);
  if (!added && name < it->second) it->second = name;
}

void NameResolver::NoteMadeInLook(const std::string& path) const {
  const auto look = looks_.find(Parent(path));
  if (look == looks_.end()) return;
  struct stat dir {};
  if (stat(Parent(path).c_str(), &dir) != 0) {
    looks_.erase(look);
    return;
  }
  look->second.modified = dir.st_mtim;
  const std::string name = path.substr(path.find_last_of('/') + 1);
  if (ascii::UpperCased(name) != look->second.component) return;
  if (!look->second.matched || name < look->second.found) look->second.found = name;
  look->second.matched = true;
}

void NameResolver::NoteGone(const std::string& path) const {
  looks_.erase(Parent(path));
  const auto cached = listings_.find(Parent(path));
  if (cached == listings_.end()) return;
  // Another spelling of the name may remain: read the directory again.
  listings_.erase(cached);
}

Expected<std::string> NameResolver::Resolve(std::string_view dosName) const {
  if (const auto aliased = Aliased(dosName)) return ResolveParsed(*aliased, false);
  auto parsed = ParseDosName(dosName);
  if (!parsed) return parsed.error();
  return ResolveParsed(*parsed, false);
}

Expected<std::string> NameResolver::ResolveTarget(std::string_view dosName) const {
  if (const auto aliased = Aliased(dosName)) return ResolveParsed(*aliased, true);
  auto parsed = ParseDosName(dosName);
  if (!parsed) return parsed.error();
  return ResolveParsed(*parsed, true);
}

Expected<std::string> NameResolver::ResolveParsed(const DosName& name,
                                                  bool throughFinalLink) const {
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
  std::vector<std::string> below;
  if (relativeToCwd) ComponentsBelow(root, cwd_, below);
  const std::size_t inCwd = below.size();
  std::size_t kept = inCwd;  // how much of the working directory stays
  for (const std::string& component : name.components) {
    if (component == ".") continue;
    if (component == "..") {
      if (!below.empty()) below.pop_back();
      kept = std::min(kept, below.size());
      continue;
    }
    below.push_back(component);
  }
  // What stays of the working directory is a real path already, with no
  // link to check: the walk starts below it.
  std::string start = root;
  for (std::size_t i = 0; i < kept; ++i) start = Join(start, below[i]);
  components.assign(below.begin() + static_cast<std::ptrdiff_t>(kept), below.end());
  return WalkBelow(start, std::move(components), name, throughFinalLink);
}

Expected<std::string> NameResolver::WalkBelow(const std::string& root,
                                              std::vector<std::string> components,
                                              const DosName& name,
                                              bool throughFinalLink) const {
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
    struct stat st {};
    bool exists = false;
    const std::string next = Join(path, EntryOf(path, component, st, exists));
    if (!exists || !S_ISLNK(st.st_mode)) {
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
  return finalLink.empty() || throughFinalLink ? path : finalLink;
}

}  // namespace quillet::posix
