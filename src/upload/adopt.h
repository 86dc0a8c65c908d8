// Adopting files that already lie in a database's file directory and that
// no entry names: each is catalogued in place, in one batch, as an upload
// is, but nothing is placed, copied or moved.
//
// The batch's lock, write order and failure handling are the upload's: a
// write to a board file that fails takes back the entries not yet written,
// and the files stay where they are, as they were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/record_file.h"
#include "upload/configuration.h"

namespace quillet {

struct AdoptItem {
  std::string baseName;          // its name in the file directory, a DOS name
  std::string shortDescription;  // as the entry holds it
  std::string longDescription;   // as the store holds it, without the closing CR LF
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
// bytes, as stored). Raises the file layer's errors; what was catalogued
// before a failure stays.
Adopted AdoptFiles(BoardFiles& files, const Configuration& config, const std::string& uploaderName,
                   const std::vector<AdoptItem>& items);

}  // namespace quillet
