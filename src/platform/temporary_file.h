// A temporary file beside a target: made under a name of this process's
// own, committed by renaming it over the target, removed when dropped
// uncommitted. A run killed between the two leaves a name that the next
// run holding the board lock sweeps (see placement_options.h). The names
// and how many are tried are every host's; each host makes, renames and
// removes with its own calls, given names in the target's directory.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillet {

// How many names a temporary file tries before it gives up.
inline constexpr int kTemporaryFileAttempts = 100;

// ".quillet-<process>-<attempt>.tmp".
std::string TemporaryFileName(unsigned long process, int attempt);

// Whether a directory's entry is named as a temporary file is:
// ".quillet-", something, ".tmp".
template <class Char>
bool IsTemporaryFileName(std::basic_string_view<Char> name) {
  constexpr std::string_view kPrefix = ".quillet-";
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= kPrefix.size() + kSuffix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i)
    if (name[i] != static_cast<Char>(kPrefix[i])) return false;
  const std::size_t end = name.size() - kSuffix.size();
  for (std::size_t i = 0; i < kSuffix.size(); ++i)
    if (name[end + i] != static_cast<Char>(kSuffix[i])) return false;
  return true;
}

// What one try at a name did.
struct NameTry {
  enum Result { kMade, kTaken, kFailed };
  Result result;
  int error = 0;  // the host's code, for kTaken and kFailed
};

class TemporaryFile {
 public:
  using Make = std::function<NameTry(const std::string& name)>;
  using Rename = std::function<int(const std::string& name)>;
  using Remove = std::function<void(const std::string& name)>;

  // `remove` takes a name away; it is called at most once.
  TemporaryFile(unsigned long process, Remove remove);
  ~TemporaryFile() { RollBack(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Makes the file under the first name `make` does not find taken (it
  // creates a file, or links one); 0, or the host's code of the last try.
  int Name(const Make& make);
  // Puts the named file in the target's place with `rename`; 0 or its
  // code. Once committed the file is the target's: nothing is removed.
  int Commit(const Rename& rename);
  // Commits a file that has no name yet: it takes the target's name at
  // once where `linkAsTarget` can give it that (0), else it is named
  // beside the target by `make` (a link) and renamed over it.
  int CommitUnnamed(const std::function<int()>& linkAsTarget, const Make& make,
                    const Rename& rename);
  // Removes the name now, where it is not committed.
  void RollBack();

  bool named() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  unsigned long process_;
  Remove remove_;
  std::string name_;  // empty while the file has no name, or once committed
};

}  // namespace quillet
