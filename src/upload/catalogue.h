// Cataloguing the placed file: the upload number, the description store
// and the catalogue entry.
#pragma once

#include <string>

#include "platform/host.h"
#include "support/record_file.h"
#include "upload/command_line.h"
#include "upload/configuration.h"

namespace quillet {

// Notes where the long description will start in <DATABASE>.BIN, advances
// DBSEQ.DAT, fills the entry, appends the long description and then the
// entry to <DATABASE>.DAT. The description goes first, so that a failure
// between the two writes leaves only unreferenced text at the end of the
// store, never an entry pointing at another file's text. Raises the file
// layer's errors.
void CatalogueFile(RecordFile& file, Host& host, const UploadRequest& request,
                   const Configuration& config, const std::string& longDescription,
                   const std::string& baseName);

}  // namespace quillet
