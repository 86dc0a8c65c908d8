// NameResolver: DOS names to host paths, with drives and any case.
//
// Drive L is the host directory that QUILLET_DRIVE_L names, when that is an
// existing directory. The current drive is the mapped drive whose root holds
// the working directory (the deepest root wins, then the lowest letter);
// when none holds it, names on the current drive start at "/". "." and ".."
// are resolved on the name itself and never climb above a drive's root. Each
// existing component is found by exact match first, else by the first
// case-insensitive match in byte order; the rest keeps its spelling, so a
// file that is created gets the name as spelled.
//
// The walk holds a descriptor per directory: each component is opened with
// O_NOFOLLOW | O_DIRECTORY below the one before, from the drive root's
// descriptor, and the name is then used relative to its parent's
// descriptor, so no link swapped in meanwhile is ever followed. A component
// that is a symbolic link is opened itself (O_PATH | O_NOFOLLOW), judged by
// fstat of that descriptor and read through it; it is followed only when it
// belongs to the user the run runs as or to root. Where the name ends in a
// link, Walk stops at that link (a delete removes the link, never what it
// points at) and WalkTarget goes through it. Links that map a drive, or lie
// above its root, are the sysop's and are followed as they are.
//
// The directories walked are remembered, as descriptors with the link
// rule's verdict, until Forget (the host forgets them each time it takes
// the board lock): a run that names many files in one directory walks to it
// once.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dos_name.h"
#include "platform/expected.h"
#include "platform/posix/unique_fd.h"

namespace quillet::posix {

// A directory the walk holds open.
struct HeldDirectory {
  UniqueFd fd;            // read-only, or O_PATH where it may only be searched
  bool readable = false;  // `fd` may be listed and flushed
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;       // its host path, for messages
};
using DirectoryRef = std::shared_ptr<const HeldDirectory>;

// Where a DOS name leads: its last component in the walked directory that
// holds it.
struct ResolvedName {
  DirectoryRef parent;  // empty where a directory on the way is missing
  std::string name;     // as the directory spells it; "." for the walk's start itself
  std::string path;     // the host path, for messages and for the sysop
  int error = 0;        // errno of the missing directory on the way (ENOENT, ENOTDIR)
  // What the walk's own look at the last name found (a link not
  // followed), where it looked: `exists` false is a name not there.
  bool looked = false;
  bool exists = false;
  struct stat seen {};
  // Where the last name is a directory the run has walked into already:
  // that directory, held as it was found then (nothing was looked at now).
  DirectoryRef directory = nullptr;

  explicit operator bool() const { return parent != nullptr; }
  int parentFd() const { return parent->fd.get(); }
};

// Names compared as DOS compares them (ASCII letters in any case), each
// spelling kept once: a directory's listing for case-insensitive lookups.
struct CaseBlindHash {
  std::size_t operator()(std::string_view name) const;
};
struct CaseBlindEqual {
  bool operator()(std::string_view a, std::string_view b) const;
};
using CaseBlindNames = std::unordered_set<std::string, CaseBlindHash, CaseBlindEqual>;

// Where a host path leads: the directory it names, or the directory that
// holds the regular or other file it names.
struct HostPathEnd {
  DirectoryRef directory;
  std::string file;  // empty where the path names the directory itself
  struct stat seen {};  // the file, as the walk found it
};

class NameResolver {
 public:
  // driveRoots[i] names the host directory of drive 'A' + i, or is empty.
  NameResolver(std::string workingDirectory,
               const std::array<std::string, 26>& driveRoots);

  // Returns the host path; 68 for "X:NAME" and 76 for "X:\NAME" on a drive
  // that does not exist, 64 or 68 from the name checks.
  Expected<std::string> Resolve(std::string_view name) const;
  // As Resolve, but where the name ends in a link, the path of the file it
  // leads to.
  Expected<std::string> ResolveTarget(std::string_view name) const;
  // The walk itself: as Resolve and ResolveTarget, with the parent's
  // descriptor to use the name through. Raises as Resolve; a directory
  // missing on the way is an empty parent with its errno.
  Expected<ResolvedName> Walk(std::string_view name) const;
  Expected<ResolvedName> WalkTarget(std::string_view name) const;
  // As WalkTarget, without the look at the last name: it is left as
  // spelled and not looked at (`looked` false), for a caller that tries
  // it itself with an open that refuses a link, and walks it again with
  // WalkTarget where that open fails.
  Expected<ResolvedName> WalkToLast(std::string_view name) const;

  const std::string& WorkingDirectory() const { return cwd_; }

  // Walks the host path `path` (relative: from the directory the process
  // is in) from "/" as a name is walked, each component by its exact name:
  // a link is followed only where the link rule lets it, the last name's
  // included, and what the walk reached is held. Raises 53 or 76 where it
  // leads nowhere, 5 for another user's link on the way.
  Expected<HostPathEnd> WalkHostPath(const std::string& path) const;

  // Maps drive `letter` to the existing directory `root` from now on (a
  // host path walked as WalkHostPath walks it, or a directory it held);
  // the current drive stays as it was. Returns false, changing nothing,
  // when `root` is no directory.
  bool MapDrive(char letter, const std::string& root);
  bool MapDrive(char letter, DirectoryRef root);

  // Makes "L:\alias" (any case) lead to the entry `hostName` of drive
  // `letter`'s root until the drive is mapped anew: a file whose own name
  // DOS cannot spell, walked to as any name is. Returns false where the
  // alias is another entry's already.
  bool Alias(char letter, const std::string& alias, const std::string& hostName);

  // What the run itself made or removed as `name` (from Walk), so that
  // the listings and looks kept of its directory stay true.
  void NoteMade(const ResolvedName& name) const;
  void NoteGone(const ResolvedName& name) const;
  // Drops the directories remembered: the next walk opens them again.
  void Forget() const;

  // The run holds the board lock from now on (each taking counts anew),
  // and no longer.
  void NoteLocked() {
    ++lockTakings_;
    locked_ = true;
  }
  void NoteUnlocked() { locked_ = false; }
  // Another program runs, which may make or remove names this run never
  // notes: no listing read before answers for a name any more.
  void NoteOtherProgram() const { listings_.clear(); }
  // The leftover temporary files (".quillet-*.tmp") that a look at
  // `directory` (a walked one) read under the lock held now, so that
  // sweeping them needs no second pass; nullopt when no such look was made.
  std::optional<std::vector<std::string>> LeftoversSeen(const HeldDirectory& directory) const;

 private:
  // `directoryKey`, where not empty, is the name as spelled up to its last
  // separator: the directory the walk reaches there is remembered by it.
  Expected<ResolvedName> ResolveParsed(const DosName& name, bool throughFinalLink,
                                       bool lookAtLast = true,
                                       std::string_view directoryKey = {}) const;
  // `shownName` is the name as given, for a diagnostic; `anyCase` matches
  // each component in any case, as DOS names are (host paths are matched
  // exactly).
  Expected<ResolvedName> WalkBelow(DirectoryRef start, std::vector<std::string> components,
                                   std::string_view shownName, bool anyCase,
                                   bool throughFinalLink, bool lookAtLast,
                                   std::string_view directoryKey) const;
  // The walk of a name whose directory, spelled as this name spells it up
  // to `directory` (its part up to its last separator, empty where its last
  // component is not plain), was walked to before: only its last component
  // is looked at. nullopt where the full walk is needed (no such directory
  // remembered, a last component that is a link).
  std::optional<ResolvedName> InKnownDirectory(std::string_view dosName,
                                               std::string_view directory,
                                               bool lookAtLast) const;
  // Walks the name as the three public walks do.
  Expected<ResolvedName> WalkName(std::string_view dosName, bool throughFinalLink,
                                  bool lookAtLast) const;
  // The last component of a walk, `component` in `here`, where it is no
  // link (or not looked at): nullopt for a link, whose entry and look are
  // left in `entry` and `st`.
  std::optional<ResolvedName> LastIn(const DirectoryRef& here, const std::string& component,
                                     bool lookAtLast, std::string& entry, struct stat& st,
                                     bool anyCase) const;
  // Drops the remembered directories and every way to them.
  void ForgetDirectories() const;
  // The working directory's path where `root` holds it, else `root`: where
  // a relative name's walk starts. It depends on the root's path alone, so
  // it is worked out once for each.
  const std::string& WorkingDirectoryBelow(const std::string& root) const;
  mutable std::map<std::string, std::string> workingBelow_;
  // The directory `path` (a drive's root, or what of the working
  // directory stays), opened below "/" with O_NOFOLLOW at each step.
  DirectoryRef StartAt(const std::string& path) const;
  // The directory the host path `path` leads to, walked and then held for
  // the resolver's life; nullopt where it leads to no directory.
  std::optional<DirectoryRef> HoldDirectory(const std::string& path) const;
  // The directories held by their path: the working directory and the
  // drives' roots, which no Forget drops.
  mutable std::map<std::string, DirectoryRef> held_;
  // The directory `entry` of `parent`, opened and remembered; empty, with
  // errno, where it is no directory (a link swapped in meanwhile is ELOOP
  // or ENOTDIR).
  DirectoryRef OpenChild(const DirectoryRef& parent, const std::string& entry) const;
  // Returns the entry of `directory` that `component` names: itself when
  // it exists as spelled, else the first case-insensitive match in byte
  // order (from a listing kept for a second), else `component` unchanged.
  // `st` and `exists` tell what the entry is, from the same look.
  // With `anyCase` false, only the entry spelled exactly.
  std::string EntryOf(const HeldDirectory& directory, const std::string& component,
                      struct stat& st, bool& exists, bool anyCase) const;

  // The look at `directory` for `component` (see Look), or nullopt where
  // a listing is to be kept instead.
  std::optional<std::string> LookOnce(const HeldDirectory& directory, const std::string& component,
                                      const struct stat& dir, bool known,
                                      std::chrono::steady_clock::time_point now) const;
  void NoteMadeInLook(const ResolvedName& made) const;

  // A directory as the looks and listings know it: its device and inode,
  // so that no other directory put at its path takes what was read of it.
  using DirectoryKey = std::pair<dev_t, ino_t>;

  struct Listing {
    CaseBlindNames names;
    std::chrono::steady_clock::time_point read;
    timespec modified;  // the directory's, when it was read
    unsigned lockTakings = 0;  // the lock takings when it was read under the lock (0: not)
  };
  // Whether `listing` was read under the lock the run holds now: what it
  // lacks is not there.
  bool ReadUnderThisLock(const Listing& listing) const {
    return locked_ && listing.lockTakings == lockTakings_;
  }
  // One streaming look at a directory for one name that is not there as
  // spelled. The first such name costs one pass and builds no listing; a
  // second name in the same directory within the listing's life builds
  // one, as a batch placing many files does.
  struct Look {
    std::string component;  // upper-cased
    std::string found;      // the first match in byte order
    bool matched = false;
    std::chrono::steady_clock::time_point read;
    timespec modified;  // the directory's, when it was read
    std::vector<std::string> leftovers;
    unsigned lockTakings = 0;  // the lock takings when it was read (0: before any)
  };
  mutable std::map<DirectoryKey, Look> looks_;
  // The directories where a second name was looked for: they keep a
  // listing from then on.
  mutable std::set<DirectoryKey> batchDirectories_;
  unsigned lockTakings_ = 0;
  bool locked_ = false;

  static constexpr std::chrono::seconds kListingLife{1};
  static constexpr std::size_t kListingsKept = 64;
  mutable std::map<DirectoryKey, Listing> listings_;

  // The directories walked: the starts by their path, the others by their
  // parent and the component as it was named (each kept with its parent,
  // so that no other directory takes the parent's address).
  static constexpr std::size_t kDirectoriesKept = 256;
  struct Child {
    DirectoryRef parent;
    DirectoryRef directory;
    std::string entry;  // its name as the parent spells it
  };
  mutable std::map<std::string, DirectoryRef> starts_;
  mutable std::map<std::pair<const HeldDirectory*, std::string>, Child> children_;
  // The same directories by the DOS name that led to each, up to and with
  // its last separator ("C:\FILES\GAMES\"), where the walk there met no
  // link and no "..": a run naming many files in one directory parses and
  // walks that part once. Dropped whenever a directory on the way may be.
  mutable std::map<std::string, DirectoryRef, std::less<>> directoriesNamed_;

  // The parsed name an alias stands for; none for any other name.
  std::optional<DosName> Aliased(std::string_view dosName) const;
  std::unordered_map<std::string, std::string> aliases_;  // "L:\ALIAS": the host name

  std::string cwd_;
  std::array<std::string, 26> roots_;
  int currentDrive_ = -1;
  uid_t trustedUser_;
};

// The entries of the directory `fd` holds (read through a descriptor of
// its own), of those that spell alike the first in byte order.
CaseBlindNames ListDirectory(int fd);
// Keeps `name` in `names` where it comes before the one spelled alike.
void AddName(CaseBlindNames& names, const std::string& name);
// The entry of `listing` that spells `component` alike, else `component`.
std::string MatchIgnoringCase(const CaseBlindNames& listing, const std::string& component);

// openat(2) of `name` relative to its walked parent; empty, with errno,
// where the walk found a directory on the way missing.
UniqueFd OpenResolved(const ResolvedName& name, int flags, mode_t mode = 0);
// fstatat(2) of `name` itself (a link is not followed); 0 or errno.
int StatResolved(const ResolvedName& name, struct stat& st);
// As StatResolved, but what the walk itself just found where it looked:
// for a use that follows the walk at once.
int LookedAt(const ResolvedName& name, struct stat& st);
// A descriptor of `directory` fit to list and flush: its own where it is
// readable, else one opened for it that `opened` then owns; -1, with
// errno, where none can be opened.
int ReadableFd(const HeldDirectory& directory, UniqueFd& opened);

// One pass over the directory `fd` holds (read through a descriptor of its
// own), each name compared as it is read: the first entry in byte order
// that spells `component` in any case, or nullopt. The names of temporary
// files read on the way go to `leftovers`.
std::optional<std::string> FindIgnoringCase(int fd, const std::string& component,
                                            std::vector<std::string>& leftovers);

}  // namespace quillet::posix
