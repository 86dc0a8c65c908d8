#include "platform/posix/name_resolver.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/posix/host_path.h"
#include "platform/posix/system_calls.h"
#include "platform/temporary_file.h"

namespace quillet::posix {
namespace {

// `path` from "/": a relative one from the directory the process is in.
std::string Absolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) return path;
  return std::string(here) + (path.empty() ? "" : "/" + path);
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
  std::string path;
  path.reserve(directory.size() + 1 + entry.size());
  if (directory != "/") path.append(directory);
  path.push_back('/');
  path.append(entry);
  return path;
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

std::size_t CaseBlindHash::operator()(std::string_view name) const {
  std::size_t hash = 14695981039346656037ull;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(ascii::ToUpper(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

bool CaseBlindEqual::operator()(std::string_view a, std::string_view b) const {
  return ascii::EqualsIgnoringCase(a, b);
}

void AddName(CaseBlindNames& names, const std::string& name) {
  const auto [it, added] = names.insert(name);
  if (added || !(name < *it)) return;
  names.erase(it);
  names.insert(name);
}

CaseBlindNames ListDirectory(int fd) {
  CaseBlindNames names;
  const DirectoryStream dir = OpenDirectoryStreamAt(fd, ".");
  if (!dir) return names;
  while (const dirent* entry = readdir(dir.get())) AddName(names, entry->d_name);
  return names;
}

std::string MatchIgnoringCase(const CaseBlindNames& listing, const std::string& component) {
  const auto found = listing.find(component);
  return found == listing.end() ? component : *found;
}

UniqueFd OpenResolved(const ResolvedName& name, int flags, mode_t mode) {
  if (!name) {
    errno = name.error;
    return UniqueFd();
  }
  return OpenAtRetrying(name.parentFd(), name.name, flags, mode);
}

int StatResolved(const ResolvedName& name, struct stat& st) {
  if (!name) return name.error;
  return fstatat(name.parentFd(), name.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int LookedAt(const ResolvedName& name, struct stat& st) {
  if (!name || !name.looked) return StatResolved(name, st);
  if (!name.exists) return ENOENT;
  st = name.seen;
  return 0;
}

int ReadableFd(const HeldDirectory& directory, UniqueFd& opened) {
  if (directory.readable) return directory.fd.get();
  opened = OpenAtRetrying(directory.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return opened.get();
}

std::string NameResolver::EntryOf(const HeldDirectory& directory, const std::string& component,
                                  struct stat& st, bool& exists, bool anyCase) const {
  if (!anyCase) {
    exists = fstatat(directory.fd.get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return component;
  }
  const std::pair<dev_t, ino_t> key{directory.device, directory.inode};
  // Under the lock, a listing read while it has been held tells every
  // name the directory has but those other programs make meanwhile: a
  // name it lacks in every case is not looked for. One made meanwhile in
  // the same spelling is found all the same, where the run's own link or
  // rename of its file to that name refuses to replace it.
  if (const auto trusted = listings_.find(key);
      trusted != listings_.end() && ReadUnderThisLock(trusted->second)) {
    const auto found = trusted->second.names.find(component);
    if (found == trusted->second.names.end()) {
      exists = false;
      return component;
    }
    exists = fstatat(directory.fd.get(), found->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return *found;
  }
  exists = fstatat(directory.fd.get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) return component;
  // A name that is not there as spelled is looked for in any case; the
  // directory's listing is kept a short while, so that a run placing many
  // files into one directory does not read it once for each.
  // A listing holds while the directory has not changed since (but for
  // what the run itself did, which it notes).
  const auto now = std::chrono::steady_clock::now();
  struct stat dir {};
  const bool known = fstat(directory.fd.get(), &dir) == 0;
  auto cached = listings_.find(key);
  if (!known || cached == listings_.end() || now - cached->second.read > kListingLife ||
      !SameTime(cached->second.modified, dir.st_mtim) ||
      (locked_ && cached->second.lockTakings != lockTakings_)) {
    // The first name looked for in a directory costs one pass and keeps
    // no listing; a batch's directory keeps one.
    if (const auto looked = LookOnce(directory, component, dir, known, now)) {
      if (*looked != component)
        exists = fstatat(directory.fd.get(), looked->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      return *looked;
    }
    if (listings_.size() > kListingsKept) listings_.clear();
    UniqueFd opened;
    const int fd = ReadableFd(directory, opened);
    cached = listings_
                 .insert_or_assign(key, Listing{fd < 0 ? CaseBlindNames() : ListDirectory(fd),
                                                now, dir.st_mtim,
                                                locked_ && fd >= 0 ? lockTakings_ : 0})
                 .first;
  }
  const std::string found = MatchIgnoringCase(cached->second.names, component);
  if (found != component)
    exists = fstatat(directory.fd.get(), found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  return found;
}

std::optional<std::string> FindIgnoringCase(int fd, const std::string& component,
                                            std::vector<std::string>& leftovers) {
  std::optional<std::string> found;
  const DirectoryStream dir = OpenDirectoryStreamAt(fd, ".");
  if (!dir) return found;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (ascii::EqualsIgnoringCase(name, component) && (!found || name < *found)) found = name;
    if (IsTemporaryFileName(name)) leftovers.emplace_back(name);
  }
  return found;
}

std::optional<std::string> NameResolver::LookOnce(const HeldDirectory& directory,
                                                  const std::string& component,
                                                  const struct stat& dir, bool known,
                                                  std::chrono::steady_clock::time_point now) const {
  // A directory that needed a listing once in this run is a batch's: its
  // listing is read again when it is out of date, with no look first.
  const DirectoryKey key{directory.device, directory.inode};
  if (batchDirectories_.contains(key)) return std::nullopt;
  const std::string upper = ascii::UpperCased(component);
  const auto before = looks_.find(key);
  if (known && before != looks_.end() && now - before->second.read <= kListingLife) {
    const Look& look = before->second;
    if (look.component == upper) {
      // The same name again, the directory unchanged: what the look found.
      if (SameTime(look.modified, dir.st_mtim)) return look.matched ? look.found : component;
    } else {
      // Another name in the same directory: a batch, which keeps a listing.
      looks_.erase(before);
      if (batchDirectories_.size() > kListingsKept) batchDirectories_.clear();
      batchDirectories_.insert(key);
      return std::nullopt;
    }
  }
  if (looks_.size() > kListingsKept) looks_.clear();
  Look look;
  UniqueFd opened;
  const int fd = ReadableFd(directory, opened);
  const auto found =
      fd < 0 ? std::nullopt : FindIgnoringCase(fd, component, look.leftovers);
  look.component = upper;
  look.matched = found.has_value();
  if (found) look.found = *found;
  look.read = now;
  look.modified = dir.st_mtim;
  look.lockTakings = lockTakings_;
  if (known && fd >= 0) looks_.insert_or_assign(key, std::move(look));
  return found ? *found : component;
}

std::optional<std::vector<std::string>> NameResolver::LeftoversSeen(
    const HeldDirectory& directory) const {
  const auto look = looks_.find({directory.device, directory.inode});
  if (look == looks_.end() || lockTakings_ == 0 || look->second.lockTakings != lockTakings_)
    return std::nullopt;
  return look->second.leftovers;
}

NameResolver::NameResolver(std::string workingDirectory,
                           const std::array<std::string, 26>& driveRoots)
    : trustedUser_(geteuid()) {
  // The working directory and the drives' roots are walked as every host
  // path is, and held: what the names start from is the directory the
  // walk opened, whatever is put at its path later.
  cwd_ = workingDirectory;
  if (auto held = HoldDirectory(workingDirectory)) cwd_ = (*held)->path;
  std::size_t deepest = 0;
  std::vector<std::string> unused;
  for (int d = 0; d < 26; ++d) {
    if (driveRoots[d].empty()) continue;
    if (auto held = HoldDirectory(driveRoots[d])) roots_[d] = (*held)->path;
    if (roots_[d].empty() || !ComponentsBelow(roots_[d], cwd_, unused)) continue;
    const std::size_t depth = roots_[d] == "/" ? 1 : roots_[d].size() + 1;
    if (depth > deepest) {
      deepest = depth;
      currentDrive_ = d;
    }
  }
}

const std::string& NameResolver::WorkingDirectoryBelow(const std::string& root) const {
  auto known = workingBelow_.find(root);
  if (known != workingBelow_.end()) return known->second;
  std::vector<std::string> below;
  std::string path = root;
  if (ComponentsBelow(root, cwd_, below))
    for (const std::string& component : below) path = Join(path, component);
  return workingBelow_.emplace(root, std::move(path)).first->second;
}

std::optional<DirectoryRef> NameResolver::HoldDirectory(const std::string& path) const {
  auto walked = WalkHostPath(path);
  if (!walked || !walked->file.empty()) return std::nullopt;
  held_.insert_or_assign(walked->directory->path, walked->directory);
  return walked->directory;
}

Expected<HostPathEnd> NameResolver::WalkHostPath(const std::string& hostPath) const {
  const std::string path = Absolute(hostPath);
  const auto failed = [&](int error) {
    return HostError{error == ENOTDIR ? dos_error::kPathNotFound : dos_error::kFileNotFound, error,
                     hostPath + ": " + std::strerror(error)};
  };
  DirectoryRef top = StartAt("/");
  if (!top) return failed(errno);
  // Host names are matched exactly, as the file system spells them; a link
  // is judged as in any walk.
  auto walked = WalkBelow(std::move(top), SplitHostPath(path), hostPath, false, true, true, {});
  if (!walked) return walked.error();
  if (!*walked) return failed(walked->error);
  HostPathEnd end;
  if (walked->name == ".") {
    end.directory = walked->parent;
    return end;
  }
  if (walked->directory) {
    end.directory = walked->directory;
    return end;
  }
  if (!walked->exists) return failed(ENOENT);
  if (S_ISDIR(walked->seen.st_mode)) {
    end.directory = OpenChild(walked->parent, walked->name);
    if (!end.directory) return failed(errno);
    return end;
  }
  end.directory = walked->parent;
  end.file = walked->name;
  end.seen = walked->seen;
  return end;
}

bool NameResolver::MapDrive(char letter, const std::string& root) {
  auto walked = WalkHostPath(root);
  return walked && walked->file.empty() && MapDrive(letter, walked->directory);
}

bool NameResolver::MapDrive(char letter, DirectoryRef root) {
  const char upper = ascii::ToUpper(letter);
  if (upper < 'A' || upper > 'Z' || !root) return false;
  held_.insert_or_assign(root->path, root);
  roots_[static_cast<std::size_t>(upper - 'A')] = root->path;
  directoriesNamed_.clear();  // "L:\..." leads elsewhere now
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

void NameResolver::NoteMade(const ResolvedName& made) const {
  if (!made) return;
  NoteMadeInLook(made);
  const auto cached = listings_.find({made.parent->device, made.parent->inode});
  if (cached == listings_.end()) return;
  // A listing read under this lock holds what the run adds to it; once
  // the lock is gone, its time tells it is out of date.
  if (ReadUnderThisLock(cached->second)) {
    AddName(cached->second.names, made.name);
    return;
  }
  struct stat dir {};
  if (fstat(made.parentFd(), &dir) != 0) {
    listings_.erase(cached);
    return;
  }
  cached->second.modified = dir.st_mtim;
  AddName(cached->second.names, made.name);
}

void NameResolver::NoteMadeInLook(const ResolvedName& made) const {
  const auto look = looks_.find({made.parent->device, made.parent->inode});
  if (look == looks_.end()) return;
  struct stat dir {};
  if (fstat(made.parentFd(), &dir) != 0) {
    looks_.erase(look);
    return;
  }
  look->second.modified = dir.st_mtim;
  if (ascii::UpperCased(made.name) != look->second.component) return;
  if (!look->second.matched || made.name < look->second.found) look->second.found = made.name;
  look->second.matched = true;
}

void NameResolver::NoteGone(const ResolvedName& gone) const {
  if (!gone) return;
  looks_.erase({gone.parent->device, gone.parent->inode});
  // Another spelling of the name may remain: read the directory again.
  listings_.erase({gone.parent->device, gone.parent->inode});
  // A directory of that name, in whatever case it was named, is no longer
  // the one remembered, nor is any reached through it (by a name kept
  // under a spelling, which may outlive the directories walked to it).
  for (auto it = children_.lower_bound({gone.parent.get(), std::string()});
       it != children_.end() && it->first.first == gone.parent.get();) {
    if (it->second.entry == gone.name)
      it = children_.erase(it);
    else
      ++it;
  }
  directoriesNamed_.clear();
}

void NameResolver::Forget() const {
  starts_.clear();
  ForgetDirectories();
}

void NameResolver::ForgetDirectories() const {
  children_.clear();
  directoriesNamed_.clear();
}

Expected<std::string> NameResolver::Resolve(std::string_view dosName) const {
  auto walked = Walk(dosName);
  if (!walked) return walked.error();
  return walked->path;
}

Expected<std::string> NameResolver::ResolveTarget(std::string_view dosName) const {
  auto walked = WalkTarget(dosName);
  if (!walked) return walked.error();
  return walked->path;
}

Expected<ResolvedName> NameResolver::Walk(std::string_view dosName) const {
  return WalkName(dosName, false, true);
}

Expected<ResolvedName> NameResolver::WalkTarget(std::string_view dosName) const {
  return WalkName(dosName, true, true);
}

Expected<ResolvedName> NameResolver::WalkToLast(std::string_view dosName) const {
  return WalkName(dosName, true, false);
}

namespace {

// The part of `dosName` up to and with its last separator, where a plain
// component follows it; else empty.
std::string_view DirectoryPart(std::string_view dosName) {
  std::size_t cut = dosName.size();
  while (cut > 0 && dosName[cut - 1] != '\\' && dosName[cut - 1] != '/') --cut;
  if (cut == 0) return {};
  const std::string_view last = dosName.substr(cut);
  if (last == "." || last == ".." || !IsPlainDosComponent(last)) return {};
  return dosName.substr(0, cut);
}

}  // namespace

// An alias is looked up before the name is parsed (the host name it
// stands for need not be a DOS name), then walked to as any name is.
Expected<ResolvedName> NameResolver::WalkName(std::string_view dosName, bool throughFinalLink,
                                              bool lookAtLast) const {
  if (const auto aliased = Aliased(dosName))
    return ResolveParsed(*aliased, throughFinalLink, lookAtLast);
  const std::string_view directory = DirectoryPart(dosName);
  if (auto known = InKnownDirectory(dosName, directory, lookAtLast)) return std::move(*known);
  auto parsed = ParseDosName(dosName);
  if (!parsed) return parsed.error();
  return ResolveParsed(*parsed, throughFinalLink, lookAtLast, directory);
}

std::optional<ResolvedName> NameResolver::InKnownDirectory(std::string_view dosName,
                                                           std::string_view directory,
                                                           bool lookAtLast) const {
  if (directoriesNamed_.empty() || directory.empty()) return std::nullopt;
  const auto known = directoriesNamed_.find(directory);
  if (known == directoriesNamed_.end()) return std::nullopt;
  std::string entry;
  struct stat st {};
  // The directory's part passed the parse when it was remembered, and the
  // last component passes it as DirectoryPart found: a link is walked in
  // full.
  return LastIn(known->second, std::string(dosName.substr(directory.size())), lookAtLast, entry,
                st, true);
}

std::optional<ResolvedName> NameResolver::LastIn(const DirectoryRef& here,
                                                 const std::string& component, bool lookAtLast,
                                                 std::string& entry, struct stat& st,
                                                 bool anyCase) const {
  // A directory walked before is taken as it was found then.
  if (const auto known = children_.find({here.get(), component});
      known != children_.end() && (anyCase || known->second.entry == component)) {
    ResolvedName found{here, known->second.entry, Join(here->path, known->second.entry)};
    found.directory = known->second.directory;
    return found;
  }
  if (!lookAtLast) return ResolvedName{here, component, Join(here->path, component)};
  bool exists = false;
  entry = EntryOf(*here, component, st, exists, anyCase);
  if (exists && S_ISLNK(st.st_mode)) return std::nullopt;
  ResolvedName found{here, entry, Join(here->path, entry)};
  found.looked = true;
  found.exists = exists;
  found.seen = st;
  return found;
}

Expected<ResolvedName> NameResolver::ResolveParsed(const DosName& name, bool throughFinalLink,
                                                   bool lookAtLast,
                                                   std::string_view directoryKey) const {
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
  std::string start;
  const bool climbs = std::find(name.components.begin(), name.components.end(), "..") !=
                      name.components.end();
  if (!climbs) {
    // All of the working directory stays (the common case): the walk starts
    // there, or at the root.
    start = relativeToCwd ? WorkingDirectoryBelow(root) : root;
    for (const std::string& component : name.components)
      if (component != ".") components.push_back(component);
  } else {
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
    start = root;
    for (std::size_t i = 0; i < kept; ++i) start = Join(start, below[i]);
    components.assign(below.begin() + static_cast<std::ptrdiff_t>(kept), below.end());
  }
  DirectoryRef first = StartAt(start);
  if (!first) {
    ResolvedName missing;
    missing.path = start;
    for (const std::string& component : components) missing.path = Join(missing.path, component);
    missing.error = errno == 0 ? ENOENT : errno;
    return missing;
  }
  return WalkBelow(std::move(first), std::move(components), DisplayName(name), true,
                   throughFinalLink, lookAtLast,
                   climbs ? std::string_view{} : directoryKey);
}

DirectoryRef NameResolver::StartAt(const std::string& path) const {
  if (const auto held = held_.find(path); held != held_.end()) return held->second;
  if (const auto known = starts_.find(path); known != starts_.end()) return known->second;
  auto held = std::make_shared<HeldDirectory>();
  held->path = path;
  held->fd = OpenRetrying("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  held->readable = true;
  for (const std::string& part : SplitHostPath(path)) {
    if (!held->fd) return nullptr;
    UniqueFd next = OpenAtRetrying(held->fd.get(), part,
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    held->readable = static_cast<bool>(next);
    if (!next && errno == EACCES)
      next = OpenAtRetrying(held->fd.get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    held->fd = std::move(next);
  }
  struct stat st {};
  if (!held->fd || fstat(held->fd.get(), &st) != 0) return nullptr;
  held->device = st.st_dev;
  held->inode = st.st_ino;
  if (starts_.size() >= kDirectoriesKept) Forget();
  return starts_.emplace(path, std::move(held)).first->second;
}

DirectoryRef NameResolver::OpenChild(const DirectoryRef& parent, const std::string& entry) const {
  auto held = std::make_shared<HeldDirectory>();
  held->path = Join(parent->path, entry);
  held->fd = OpenAtRetrying(parent->fd.get(), entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  held->readable = static_cast<bool>(held->fd);
  // A directory that may be searched but not read still leads on.
  if (!held->fd && errno == EACCES)
    held->fd = OpenAtRetrying(parent->fd.get(), entry, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (!held->fd || fstat(held->fd.get(), &st) != 0) return nullptr;
  held->device = st.st_dev;
  held->inode = st.st_ino;
  return held;
}

Expected<ResolvedName> NameResolver::WalkBelow(DirectoryRef start,
                                               std::vector<std::string> components,
                                               std::string_view shownName, bool anyCase,
                                               bool throughFinalLink,
                                               bool lookAtLast,
                                               std::string_view directoryKey) const {
  // The components still to walk, the next one last.
  std::reverse(components.begin(), components.end());
  // The directories walked down to the current one, for a link's "..".
  std::vector<DirectoryRef> walked{std::move(start)};
  // A link that the name itself ends in stays the name: the file is opened
  // through it, but a delete removes the link, never what it points at.
  std::optional<ResolvedName> finalLink;
  int linksFollowed = 0;
  // No link and no ".." on the way: the directory reached is the one its
  // DOS name leads to while the directories walked stay remembered.
  bool plain = true;
  const auto missing = [&](int error) {
    ResolvedName gone;
    gone.path = walked.back()->path;
    for (auto it = components.rbegin(); it != components.rend(); ++it)
      gone.path = Join(gone.path, *it);
    gone.error = error;
    return gone;
  };
  while (!components.empty()) {
    std::string component = std::move(components.back());
    components.pop_back();
    if (component == "." || component.empty()) continue;
    const DirectoryRef& here = walked.back();
    if (component == "..") {
      plain = false;
      if (walked.size() > 1) {
        walked.pop_back();
        continue;
      }
      // Above where the walk started: the directory's own parent.
      auto up = std::make_shared<HeldDirectory>();
      up->path = Parent(here->path);
      up->fd = OpenAtRetrying(here->fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      up->readable = static_cast<bool>(up->fd);
      if (!up->fd) up->fd = OpenAtRetrying(here->fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      if (!up->fd || fstat(up->fd.get(), &st) != 0) return missing(errno);
      up->device = st.st_dev;
      up->inode = st.st_ino;
      walked.back() = std::move(up);
      continue;
    }
    struct stat st {};
    std::string entry;
    if (components.empty()) {
      if (plain && !directoryKey.empty() && !finalLink) {
        if (directoriesNamed_.size() >= kDirectoriesKept) directoriesNamed_.clear();
        directoriesNamed_.try_emplace(std::string(directoryKey), here);
      }
      if (auto found = LastIn(here, component, lookAtLast, entry, st, anyCase))
        return std::move(*found);
    } else if (const auto known = children_.find({here.get(), component});
               known != children_.end() && (anyCase || known->second.entry == component)) {
      // A directory walked before is taken as it was found then.
      walked.push_back(known->second.directory);
      continue;
    }
    const bool last = components.empty();
    bool exists = last;  // LastIn left only a link
    if (!last) entry = EntryOf(*here, component, st, exists, anyCase);
    if (!exists || !S_ISLNK(st.st_mode)) {
      if (!exists) {
        components.push_back(entry);
        return missing(ENOENT);
      }
      if (!S_ISDIR(st.st_mode)) {
        components.push_back(entry);
        return missing(ENOTDIR);
      }
      DirectoryRef child = OpenChild(here, entry);
      if (!child) {
        const int error = errno;
        // A link swapped in since the look is judged as a link.
        if ((error == ELOOP || error == ENOTDIR) && ++linksFollowed <= kMostLinks) {
          components.push_back(component);
          continue;
        }
        components.push_back(entry);
        return missing(error);
      }
      if (children_.size() >= kDirectoriesKept) ForgetDirectories();
      children_.insert_or_assign({here.get(), component}, Child{here, child, entry});
      walked.push_back(std::move(child));
      continue;
    }
    // The link itself, opened without following it: what is judged is what
    // is read.
    const std::string linkPath = Join(here->path, entry);
    const UniqueFd link = OpenAtRetrying(here->fd.get(), entry, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat linkStat {};
    if (!link || fstat(link.get(), &linkStat) != 0) return HostError{dos_error::kPathNotFound, errno};
    if (!S_ISLNK(linkStat.st_mode)) {
      // No longer a link: looked at again.
      if (++linksFollowed > kMostLinks) return HostError{dos_error::kPathNotFound, ELOOP};
      components.push_back(component);
      continue;
    }
    // A link is followed only when this run's user or root made it: the
    // board's own account must not be able to point a run that may be
    // root's at any file of the host.
    if (linkStat.st_uid != trustedUser_ && linkStat.st_uid != 0)
      return HostError{dos_error::kPathFileAccessError, 0,
                       std::string(shownName) + ": the symbolic link " + linkPath + " belongs to user " +
                           std::to_string(linkStat.st_uid) +
                           ", not to the user this run runs as nor to root"};
    if (++linksFollowed > kMostLinks) return HostError{dos_error::kPathNotFound, ELOOP};
    plain = false;
    if (last && !finalLink) {
      finalLink = ResolvedName{here, entry, linkPath};
      // The name itself is the link, not what it leads to.
      if (!throughFinalLink) return *finalLink;
    }
    std::string target(static_cast<std::size_t>(linkStat.st_size) + 1, '\0');
    const ssize_t length = readlinkat(link.get(), "", target.data(), target.size());
    if (length < 0) return HostError{dos_error::kPathNotFound, errno};
    target.resize(static_cast<std::size_t>(length));
    if (!target.empty() && target.front() == '/') {
      DirectoryRef top = StartAt("/");
      if (!top) return missing(errno);
      walked.assign(1, std::move(top));
    }
    std::vector<std::string> parts = SplitHostPath(target);
    if (parts.empty()) parts.emplace_back(".");
    components.insert(components.end(), parts.rbegin(), parts.rend());
  }
  // The walk ended on a directory it holds (the start, or a link's target).
  const DirectoryRef& end = walked.back();
  ResolvedName self{end, ".", end->path};
  if (finalLink && !throughFinalLink) return *finalLink;
  return self;
}

}  // namespace quillet::posix
