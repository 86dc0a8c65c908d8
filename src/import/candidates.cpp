#include "import/candidates.h"

#include <algorithm>

#include "import/import_output.h"
#include "intake/board_duplicates.h"
#include "intake/short_name.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/host_path.h"
#include "upload/catalogued_names.h"

namespace quillet::importing {
namespace {

Candidate FileCandidate(std::string hostPath, std::shared_ptr<const std::string> hostDirectory,
                        std::string_view name,
                        std::string dosName, std::uint64_t size) {
  Candidate candidate;
  candidate.hostPath = std::move(hostPath);
  candidate.hostDirectory = std::move(hostDirectory);
  candidate.name = std::string(name);
  candidate.dosName = std::move(dosName);
  candidate.baseName = ascii::UpperCased(name);
  candidate.size = size;
  if (name.find_first_of("\\/") != std::string_view::npos)
    candidate.skipped = "its name holds a backslash, which DOS takes for a directory";
  else if (!IsDosComponent(name))
    candidate.unspellable = true;
  return candidate;
}

// The regular files of the host directory `hostDirectory`, and with
// `recursive` those of every subdirectory, whatever its name; links are
// passed over. A subdirectory that cannot be listed is a failure of its
// own, never a silent gap. Raises when `hostDirectory` cannot be listed.
// Without `measure` the files' lengths are left for their turn to tell,
// so that no file is looked at twice.
void CollectDirectory(Host& host, Drives& drives, const std::string& hostDirectory, bool recursive,
                      bool measure, std::vector<Candidate>& candidates) {
  // Nothing is held while the files are collected: a drive is always free.
  const std::string root = *drives.RootOf(hostDirectory, false);
  const auto shared = std::make_shared<const std::string>(hostDirectory);
  const auto entries = Check(measure ? host.ListDirectory(root) : host.ListDirectoryKinds(root));
  for (const DirectoryEntry& entry : entries) {
    const std::string hostPath = JoinHostPath(hostDirectory, entry.name);
    if (entry.kind == EntryKind::kFile) {
      if (IsDescriptionList(entry.name)) continue;
      candidates.push_back(FileCandidate(hostPath, shared, entry.name, root + entry.name, entry.size));
    } else if (entry.kind == EntryKind::kDirectory && recursive) {
      try {
        CollectDirectory(host, drives, hostPath, true, measure, candidates);
      } catch (const RunFailure& failure) {
        candidates.push_back(Unlisted(JoinHostPath(hostPath, ""), failure));
      }
    }
  }
}

}  // namespace

Candidate Unlisted(std::string hostPath, const RunFailure& failure) {
  Candidate candidate;
  candidate.hostPath = std::move(hostPath);
  candidate.failed = "cannot list it: " + FailureReason(failure);
  return candidate;
}

bool IsDosComponent(std::string_view name) {
  return name.find_first_of(" \\/") == std::string_view::npos &&
         static_cast<bool>(ParseDosName(name));
}

void Collect(Host& host, Drives& drives, const MappedPath& mapped, bool recursive, bool measure,
             std::vector<Candidate>& candidates) {
  const std::size_t first = candidates.size();
  if (mapped.directory) {
    CollectDirectory(host, drives, mapped.hostPath, recursive, measure, candidates);
  } else {
    // The host's own name, after the drive's root: a backslash in it stays.
    const std::string_view name = std::string_view(mapped.dosName).substr(mapped.root.size());
    if (IsDescriptionList(name)) return;
    std::uint64_t size = 0;
    if (IsDosComponent(name)) {
      size = Check(host.Identify(mapped.dosName)).size;
    } else {
      // No DOS name reaches it yet: its directory's listing tells its length.
      for (const DirectoryEntry& entry : Check(host.ListDirectory(mapped.root)))
        if (entry.name == name) size = entry.size;
    }
    candidates.push_back(
        FileCandidate(mapped.hostPath, std::make_shared<const std::string>(mapped.hostDirectory),
                      name, mapped.dosName, size));
  }
  // In name order, as the paths spell them.
  std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(first), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.hostPath < b.hostPath; });
}

void NameCandidates(Host& host, Drives& drives, const Configuration& config, bool shortNames,
                    bool externalInterpreter, std::vector<Candidate>& candidates) {
  std::set<std::string> taken;
  for (Candidate& c : candidates) {
    if (!c.skipped.empty() || !c.failed.empty()) continue;
    if (c.unspellable && !shortNames) {
      c.skipped = "its name holds a character DOS cannot take";
      continue;
    }
    try {
      NameCandidate(host, drives, c, false);
    } catch (const RunFailure& failure) {
      c.failed = FailureReason(failure);
      continue;
    }
    // A name only this run knows cannot be given to another interpreter.
    if (c.unspellable && !c.aliasKnown && externalInterpreter) {
      c.skipped = "its name holds a character DOS cannot take, and the interpreter that COMSPEC "
                  "names could not be given the name this run reaches it by; unset COMSPEC to "
                  "copy it with the built-in COPY, or rename it";
      continue;
    }
    const bool valid = IsValidShortFileName(c.baseName);
    if (valid && !taken.contains(c.baseName) &&
        (!shortNames ||
         ComparePlaced(host, config, c.dosName, c.baseName) != PlacedCopy::kOther)) {
      taken.insert(c.baseName);
      continue;
    }
    if (!shortNames) {
      c.skipped = valid ? "another file of this import takes the name " + c.baseName
                        : "not a DOS 8.3 name";
      continue;
    }
    c.skipped = "no short name is free (past ~9)";
    for (int n = 1; n <= 9; ++n) {
      const std::string name = ShortName(c.name, n);
      // A short name the file directory holds with these very bytes is
      // this file's, from an earlier import.
      if (taken.contains(name) ||
          ComparePlaced(host, config, c.dosName, name) == PlacedCopy::kOther)
        continue;
      taken.insert(name);
      c.baseName = name;
      c.skipped.clear();
      break;
    }
  }
}

bool NameCandidate(Host& host, Drives& drives, Candidate& c, bool hold) {
  const auto root = drives.RootOf(*c.hostDirectory, hold);
  if (!root) return false;
  c.dosName = *root + c.name;
  if (c.unspellable) {
    // The first alias of its own, free in its directory, names it.
    for (int n = 1;; ++n) {
      auto alias = host.NameHostFile(*root, c.name, ShortName(c.name, n));
      if (!alias && alias.error().number == dos_error::kPathFileAccessError && n < 9) continue;
      c.dosName = Check(alias).dosName;
      c.aliasKnown = alias->known;
      break;
    }
  }
  return true;
}


}  // namespace quillet::importing
