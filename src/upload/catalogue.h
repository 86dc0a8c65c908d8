// Cataloguing the placed file: the upload number, the description store
// and the catalogue entry.
#pragma once

#include <cstdint>
#include <string>

#include "support/record_file.h"
#include "upload/command_line.h"
#include "upload/configuration.h"
#include "upload/progress.h"

namespace quillet {

// Returns the text for the description store: the short description,
// CR LF CR LF and "Uploaded by Quillet v" and the version.
std::string LongDescriptionOf(const UploadRequest& request);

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
