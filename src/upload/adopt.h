// Adopting files that already lie in a database's file directory and that
// no entry names: each is catalogued in place, in one batch, as an upload
// is, but nothing is placed, copied or moved.
//
// The batch's lock, write order and failure handling are the upload's: a
// write to a board file that fails takes back the entries not yet written,
// and the files stay where they are, as they were. As a placed file is,
// each adopted file is on disk, its bytes and its name, before an entry
// names it: whoever copied it there may not have flushed it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/record_file.h"
#include "upload/configuration.h"

namespace quillet {

struct AdoptItem {
  std::string baseName;          // its name in the file directory, a DOS name
  std::string shortDescription;  // as the entry holds it
  std::string longDescription;   // as the store holds it, without the closing CR LF
  // The file as the caller found it (and held it against the board's own
  // files); where given, a name that now leads to another file is not
  // adopted (kNotThere).
  std::optional<FileStatus> lookedAt = std::nullopt;
};

enum class AdoptVerdict {
  kAdopted,
  kCatalogued,  // an entry of the database names it already
  kNotThere,    // no regular file of that name in the file directory
  kEmpty,       // a file of no bytes, which the board counts as missing
  kTooLong,     // longer than the board's 31-bit lengths
};

struct Adopted {
  std::vector<AdoptVerdict> verdicts;  // one per item, in their order
  std::int32_t firstNumber = 0;        // the first adopted item's upload number; 0: none
  std::string notLocked;               // why the file system held no lock; empty: it was held
};

// Under one hold of the board lock: reads the names the database's
// catalogue holds, then catalogues each item whose file is there and that
// no entry (nor an earlier item) names, credited to `uploaderName` (40
// bytes, as stored). Before the first entry is written, the files to be
// catalogued are put on disk with their names: by one flush of the file
// directory's volume for all those on it, each on its own (and the file
// directory once) where the host's flush of a volume does not reach
// another program's writes, or where a file lies on another volume.
// Raises the file layer's errors (a flush that fails too, with nothing
// catalogued); what was catalogued before a failure stays.
Adopted AdoptFiles(BoardFiles& files, const Configuration& config, const std::string& uploaderName,
                   const std::vector<AdoptItem>& items);

}  // namespace quillet
