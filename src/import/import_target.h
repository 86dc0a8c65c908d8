// What an import adds to: the database it names, the name its uploads
// are credited to, and the board's file directories.
#pragma once

#include <string>
#include <vector>

#include "import/import_run.h"
#include "platform/host.h"
#include "support/record_file.h"
#include "upload/configuration.h"

namespace quillet::importing {

// Reads the board's configuration for the import's database and the name
// its uploads are credited to. Says what is wrong and returns false where
// the board or the --uploader is.
bool ReadImportTarget(Host& host, BoardFiles& files, const ImportOptions& options,
                      Configuration& config, std::string& uploaderName);

// A database's file directory, as DATABASE.CFG names it and as the host
// finds it.
struct FileDirectory {
  std::string database;
  std::string name;
  FileStatus status;
};

// Each database's file directory that can be found, from DATABASE.CFG.
std::vector<FileDirectory> FileDirectories(BoardFiles& files);

}  // namespace quillet::importing
