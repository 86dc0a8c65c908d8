// Drives of a run's own, each naming one host directory to the board, so
// that a source's DOS name is its drive and its own name at any depth,
// whatever the directories above it are called: from Z down, skipping the
// drives the environment maps. When none is free, the drive used longest
// ago is mapped anew, but never one that a batch holds.
#pragma once

#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/host_options.h"

namespace quillet {

class Drives {
 public:
  Drives(Host& host, const HostOptions& options);

  // Whether any drive may be mapped, anew or again.
  bool any() const { return !unused_.empty() || !order_.empty(); }
  // Whether a drive no directory has is left.
  bool anyUnused() const { return !unused_.empty(); }

  // Maps a drive to the host path `path`, a directory or a file's
  // directory; returns what MapDrive returns.
  Expected<MappedPath> Map(std::string_view path);

  // Returns the DOS name of the root ("Y:\") of a drive that maps the host
  // directory `directory`, mapping one to it where none does; nothing when
  // every drive is held. With `hold`, the drive stays until Release.
  // Raises what MapDrive raises.
  std::optional<std::string> RootOf(const std::string& directory, bool hold);

  // Lets every drive be mapped anew.
  void Release() { held_.clear(); }

 private:
  // A drive no directory has, else the one used longest ago that no batch
  // holds, forgotten by the directory it named.
  std::optional<char> Free();
  void Record(char letter, const std::string& directory, const std::string& root);

  Host& host_;
  std::vector<char> unused_;
  std::list<char> order_;  // mapped drives, the one used longest ago first
  std::set<char> held_;
  std::map<std::string, char> byDirectory_;
  std::map<char, std::string> directoryOf_;
  std::map<char, std::string> rootOf_;  // the DOS name of each drive's root
};

}  // namespace quillet
