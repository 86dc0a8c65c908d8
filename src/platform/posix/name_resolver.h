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
// Symbolic links below a drive's root are followed by the resolver itself,
// and only when they belong to the user the run runs as or to root; the
// path it returns holds no link but, where the name ends in one, that last
// link itself (checked through to its target). Links
// that map a drive, or lie above its root, are the sysop's and are followed
// as they are.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_name.h"
#include "platform/expected.h"

namespace quillet::posix {

class NameResolver {
 public:
  // driveRoots[i] names the host directory of drive 'A' + i, or is empty.
  NameResolver(std::string workingDirectory,
               const std::array<std::string, 26>& driveRoots);

  // Returns the host path; 68 for "X:NAME" and 76 for "X:\NAME" on a drive
  // that does not exist, 64 or 68 from the name checks.
  Expected<std::string> Resolve(std::string_view name) const;
  // As Resolve, but where the name ends in a link, the path of the file it
  // leads to: a path with no link at all, to be opened with O_NOFOLLOW at
  // every step (see OpenWalked).
  Expected<std::string> ResolveTarget(std::string_view name) const;

  const std::string& WorkingDirectory() const { return cwd_; }

  // Maps drive `letter` to the existing directory `root` from now on; the
  // current drive stays as it was. Returns false, changing nothing, when
  // `root` is no directory.
  bool MapDrive(char letter, const std::string& root);

  // Makes "L:\alias" (any case) lead to the entry `hostName` of drive
  // `letter`'s root until the drive is mapped anew: a file whose own name
  // DOS cannot spell, walked to as any name is. Returns false where the
  // alias is another entry's already.
  bool Alias(char letter, const std::string& alias, const std::string& hostName);

  // What the run itself made or removed at `path`, so that the listings
  // kept of its directory stay true.
  void NoteMade(const std::string& path) const;
  void NoteGone(const std::string& path) const;

  // The run holds the board lock from now on (each taking counts anew).
  void NoteLocked() { ++lockTakings_; }
  // The leftover temporary files (".quillet-*.tmp") that a look at
  // `directory` read under the lock held now, so that sweeping them needs
  // no second pass; nullopt when no such look was made.
  std::optional<std::vector<std::string>> LeftoversSeen(const std::string& directory) const;

 private:
  Expected<std::string> ResolveParsed(const DosName& name, bool throughFinalLink) const;
  Expected<std::string> WalkBelow(const std::string& root, std::vector<std::string> components,
                                  const DosName& name, bool throughFinalLink) const;
  // Returns the entry of `directory` that `component` names: itself when
  // it exists as spelled, else the first case-insensitive match in byte
  // order (from a listing kept for a second), else `component` unchanged.
  // `st` and `exists` tell what the entry is, from the same look.
  std::string EntryOf(const std::string& directory, const std::string& component,
                      struct stat& st, bool& exists) const;

  // The look at `directory` for `component` (see Look), or nullopt where
  // a listing is to be kept instead.
  std::optional<std::string> LookOnce(const std::string& directory, const std::string& component,
                                      const struct stat& dir, bool known,
                                      std::chrono::steady_clock::time_point now) const;
  void NoteMadeInLook(const std::string& path) const;

  struct Listing {
    std::unordered_map<std::string, std::string> names;
    std::chrono::steady_clock::time_point read;
    timespec modified;  // the directory's, when it was read
  };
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
  mutable std::unordered_map<std::string, Look> looks_;
  // The directories where a second name was looked for: they keep a
  // listing from then on.
  mutable std::unordered_set<std::string> batchDirectories_;
  unsigned lockTakings_ = 0;

  static constexpr std::chrono::seconds kListingLife{1};
  static constexpr std::size_t kListingsKept = 64;
  mutable std::unordered_map<std::string, Listing> listings_;

  // The parsed name an alias stands for; none for any other name.
  std::optional<DosName> Aliased(std::string_view dosName) const;
  std::unordered_map<std::string, std::string> aliases_;  // "L:\ALIAS": the host name

  std::string cwd_;
  std::array<std::string, 26> roots_;
  int currentDrive_ = -1;
  uid_t trustedUser_;
};

// The entries of `directory` by their upper-case spelling, each the first
// in byte order among those that spell alike.
std::unordered_map<std::string, std::string> ListDirectory(const std::string& directory);
std::string MatchIgnoringCase(const std::unordered_map<std::string, std::string>& listing,
                              const std::string& component);

// One pass over `directory`, each name compared as it is read: the first
// entry in byte order that spells `component` in any case, or nullopt.
// The names of temporary files read on the way go to `leftovers`.
std::optional<std::string> FindIgnoringCase(const std::string& directory,
                                            const std::string& component,
                                            std::vector<std::string>& leftovers);

}  // namespace quillet::posix
