/*
 * Hands out drive letters for host directories and takes back the one used longest ago when no
 * unused letter is left. Free picks a letter and cuts its ties to its old directory, the host maps
 * it, and Record ties it to the new one; a letter whose mapping fails goes back to unused_. A
 * letter must never stand in unused_ and order_ at once, since Free draws on both.
 */
#include "intake/drives.h"

#include "platform/dos_error.h"
#include "support/run_end.h"

namespace quillet {

Drives::Drives(Host& host, const HostOptions& options) : host_(host) {
  // Free takes from the front, so the letters nearest Z are given out first.
  for (char letter = 'Z'; letter >= 'D'; --letter)
    if (!options.MapsDrive(letter)) unused_.push_back(letter);
}

Expected<MappedPath> Drives::Map(std::string_view path) {
  const std::optional<char> letter = Free();
  if (!letter) return HostError{dos_error::kPathNotFound, 0, "no drive letter is free"};
  auto mapped = host_.MapDrive(*letter, path);
  if (!mapped) {
    unused_.push_back(*letter);
    return mapped;
  }
  // Recorded under the directory the host reports, not under `path`, which may name a file, so
  // that RootOf finds the drive by that directory.
  Record(*letter, mapped->hostDirectory, mapped->root);
  return mapped;
}

std::optional<std::string> Drives::RootOf(const std::string& directory, bool hold) {
  char letter = 0;
  if (const auto known = byDirectory_.find(directory); known != byDirectory_.end()) {
    letter = known->second;
  } else {
    const std::optional<char> free = Free();
    if (!free) return std::nullopt;
    const auto mapped = host_.MapDrive(*free, directory);
    if (!mapped || !mapped->directory) {
      unused_.push_back(*free);
      Check(mapped ? Expected<MappedPath>(HostError{dos_error::kPathNotFound, 0,
                                                    directory + " is no longer a directory"})
                   : mapped);
    }
    letter = *free;
    Record(letter, directory, mapped->root);
  }
  // A directory already known counts as used again here, which puts off its drive's turn to be
  // mapped anew.
  order_.remove(letter);
  order_.push_back(letter);
  if (hold) held_.insert(letter);
  return rootOf_[letter];
}

std::optional<char> Drives::Free() {
  if (!unused_.empty()) {
    const char letter = unused_.front();
    unused_.erase(unused_.begin());
    return letter;
  }
  // With order_ Z, Y, X and Z held, Y is given out and Z keeps its place.
  for (auto it = order_.begin(); it != order_.end(); ++it) {
    if (held_.contains(*it)) continue;
    const char letter = *it;
    order_.erase(it);
    byDirectory_.erase(directoryOf_[letter]);
    directoryOf_.erase(letter);
    rootOf_.erase(letter);
    return letter;
  }
  return std::nullopt;
}

void Drives::Record(char letter, const std::string& directory, const std::string& root) {
  if (const auto old = byDirectory_.find(directory); old != byDirectory_.end()) {
    // Two drives for one directory: the older goes back to the free ones.
    directoryOf_.erase(old->second);
    // Left in order_, the letter could be given out twice, once from each list.
    order_.remove(old->second);
    unused_.push_back(old->second);
  }
  byDirectory_[directory] = letter;
  directoryOf_[letter] = directory;
  rootOf_[letter] = root;
  order_.remove(letter);
  order_.push_back(letter);
}

}  // namespace quillet
