// What the board holds already, for --dupes: every entry's name of every
// database and, where asked, every file of every file directory by its
// length. The import and quillet-tic say a duplicate alike.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host.h"

namespace quillet {

// Whether `name` is a directory's description list (FILES.BBS,
// DESCRIPT.ION), which describes uploads and is none itself.
bool IsDescriptionList(std::string_view name);

// Read once per run, without the lock (it only informs), so that a batch
// beside a large board reads its catalogues once.
class BoardDuplicates {
 public:
  // Raises what the host raises; refuses a board without its configuration.
  static BoardDuplicates Read(Host& host, bool content);

  // "UTILS:GAME.ZIP": the first entry of the board that names `baseName`;
  // else the first file of a file directory, other than `own`, that holds
  // the `size` bytes of the file `source` names (lengths first, then
  // bytes). Empty: none.
  std::string Of(Host& host, std::string_view baseName, std::string_view source,
                 std::uint64_t size, std::string_view own) const;

 private:
  struct File {
    std::string label;    // "UTILS:GAME.ZIP"
    std::string dosName;  // the file's DOS name
  };
  std::unordered_map<std::string, std::string> names_;  // upper-cased name: its label
  std::map<std::uint64_t, std::vector<File>> byLength_;
};

}  // namespace quillet
