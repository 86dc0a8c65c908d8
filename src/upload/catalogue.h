// Cataloguing the placed file: the upload number, the description store
// and the catalogue entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_file.h"
#include "upload/configuration.h"
#include "upload/progress.h"

namespace quillet {

// Returns the text for the description store: the description's lines,
// CR LF CR LF and "Uploaded by Quillet v" and the version.
std::string LongDescriptionOf(std::string_view description);

// One placed file to catalogue.
struct CatalogueItem {
  std::string fileName;          // its base name in the file directory
  std::int32_t fileSize = 0;
  std::string shortDescription;  // as the entry holds it
  std::string longDescription;   // as the store holds it, without the closing CR LF
};

// Catalogues `items` in the database of `config`, credited to
// `uploaderName` (40 bytes, as stored), as one: DBSEQ.DAT is advanced by
// their number, their texts are appended to <DATABASE>.BIN in one write
// and their entries to <DATABASE>.DAT in another, in the items' order,
// which their upload numbers follow; each write is put on disk before the
// next, so that whatever a failure or a power cut stops, no entry points
// at text or a number that is not there. Returns the first item's number.
// Raises 63, before anything is written, when the store or the catalogue
// would outgrow the board's 31-bit offsets. A failed write of the entries
// cuts the catalogue back. Each entry's two time fields come from one
// reading of the clock. Sets progress.catalogued once the entries are on
// disk. Raises the file layer's errors.
std::int32_t CatalogueFiles(BoardFiles& files, const Configuration& config,
                            const std::string& uploaderName,
                            const std::vector<CatalogueItem>& items, UploadProgress& progress);

}  // namespace quillet
