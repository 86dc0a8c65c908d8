// Cataloguing the placed file: the upload number, the description store
// and the catalogue entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_file.h"
#include "upload/command_line.h"
#include "upload/configuration.h"
#include "upload/progress.h"

namespace quillet {

// Returns the text for the description store: the description's lines,
// CR LF CR LF and "Uploaded by Quillet v" and the version.
std::string LongDescriptionOf(std::string_view description);
std::string LongDescriptionOf(const UploadRequest& request);

// One placed file to catalogue.
struct CatalogueItem {
  std::string fileName;          // its base name in the file directory
  std::int32_t fileSize = 0;
  std::string shortDescription;  // as the entry holds it
  std::string longDescription;   // as the store holds it, without the closing CR LF
};

// Where the items go and whom they are credited to.
struct CatalogueTarget {
  const SystemPaths* paths;
  const MainConfig* main;
  std::string uploaderName;  // 40 bytes, as stored
  std::string databaseName;  // 8 bytes of the DATABASE.CFG record, as stored
  std::string database;      // the name <DATABASE>.DAT and .BIN are named by
};

// Catalogues `items` as one: DBSEQ.DAT is advanced by their number, their
// texts are appended to the store in one write and their entries to the
// catalogue in another, in the items' order, which their upload numbers
// follow. Returns the first item's number. The same guarantees as one
// upload's: each write on disk before the next, 63 before anything is
// written when an offset would outgrow 31 bits, a failed entry write cut
// back, progress.catalogued set once the entries are on disk.
std::int32_t CatalogueFiles(BoardFiles& files, const CatalogueTarget& target,
                            const std::vector<CatalogueItem>& items, UploadProgress& progress);

// Advances DBSEQ.DAT, appends the long description to <DATABASE>.BIN and
// then the entry to <DATABASE>.DAT, each put on disk before the next is
// written: whatever a failure or a power cut stops, no entry points at
// text or a number that is not there. Raises 63, before anything is
// written, when the store or the catalogue would outgrow the board's
// 31-bit offsets. A failed write of the entry cuts the catalogue back.
// The entry's two time fields come from one reading of the clock. Sets
// progress.catalogued once the entry is on disk. Raises the file layer's
// errors.
void CatalogueFile(BoardFiles& files, const UploadRequest& request, const Configuration& config,
                   const std::string& baseName, std::int32_t fileSize, UploadProgress& progress);

}  // namespace quillet
