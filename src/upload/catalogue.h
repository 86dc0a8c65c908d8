// Cataloguing the placed file: the upload number, the description store
// and the catalogue entry.
#pragma once

#include <string>

#include "support/record_file.h"
#include "upload/command_line.h"
#include "upload/configuration.h"

namespace quillet {

// Returns the text for the description store: the short description,
// CR LF CR LF and "Uploaded by Quillet v" and the version.
std::string LongDescriptionOf(const UploadRequest& request);

// Notes where the long description will start in <DATABASE>.BIN, advances
// DBSEQ.DAT, appends the long description and then the entry to
// <DATABASE>.DAT. The description goes first, so that a failure between
// the two writes leaves only unreferenced text at the end of the store,
// never an entry pointing at another file's text. The entry's two time
// fields come from one reading of the clock. Raises the file layer's
// errors.
void CatalogueFile(BoardFiles& files, const UploadRequest& request, const Configuration& config,
                   const std::string& baseName);

}  // namespace quillet
