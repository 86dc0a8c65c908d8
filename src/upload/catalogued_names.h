// The names a database's catalogue holds, and what its file directory
// holds under a name: what tells a file already catalogued from a copy
// that was placed and never catalogued (a run killed between the two).
//
// Both only read: nothing is created, written or left open. Read them
// under the board lock, where no other run can catalogue meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "support/record_file.h"
#include "upload/configuration.h"

namespace quillet {

class CataloguedNames {
 public:
  // Reads the file name of every whole entry of the catalogue of
  // `config`'s database; a missing catalogue holds none. Raises the
  // host's error when it cannot be read.
  static CataloguedNames Read(BoardFiles& files, const Configuration& config);

  // Whether an entry names `fileName` (trimmed; any case).
  bool Contains(std::string_view fileName) const;
  // Counts `fileName` as catalogued, for a name catalogued since the read.
  void Add(std::string_view fileName);
  std::size_t size() const { return names_.size(); }

 private:
  std::unordered_set<std::string> names_;  // trimmed, upper-cased
};

enum class PlacedCopy {
  kNone,   // no file of that name, or an empty one
  kOther,  // a file with other bytes, or one that cannot be read
  kSame,   // a file with the very bytes of the source
};

// What the file directory of `config`'s database holds under `baseName`,
// held against the bytes of the file the DOS name `source` names.
PlacedCopy ComparePlaced(Host& host, const Configuration& config, std::string_view source,
                         std::string_view baseName);

// Whether the files `a` and `b` name hold the same bytes; false where
// either cannot be read.
bool SameBytes(Host& host, std::string_view a, std::string_view b);
// Whether the open files `a` and `b` both hold exactly `size` bytes, the
// same ones, read to their ends; false where either cannot be read.
bool SameBytes(Host& host, FileId a, FileId b, std::uint64_t size);

}  // namespace quillet
