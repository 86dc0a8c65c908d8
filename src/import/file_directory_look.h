// What the file directory holds already of a file the import is about to
// place: the file under its name, or what a stopped move left there.
#pragma once

#include <optional>
#include <vector>

#include "import/candidates.h"
#include "platform/host.h"
#include "support/record_file.h"
#include "upload/catalogued_names.h"
#include "upload/configuration.h"

namespace quillet::importing {

class FileDirectoryLook {
 public:
  // `config` is read at each look: it may be filled after this is made.
  FileDirectoryLook(Host& host, BoardFiles& files, const Configuration& config)
      : host_(host), files_(files), config_(config) {}

  // What a move stopped before its end left of the source `c`, found as
  // `source`, when the source has exactly one other link: the file under
  // its name in the file directory (before its entry was written, or after
  // and before the source's link was removed), or a temporary file there
  // that the link had not yet been renamed from. Reads the catalogue's
  // names at most once per `names`.
  enum class MoveLeft { kNothing, kPlaced, kCatalogued, kTemporary };
  MoveLeft LeftByMove(const Candidate& c, const FileStatus& source, std::optional<CataloguedNames>& names);

  // What to do with a file whose name the file directory holds already.
  enum class There { kFree, kImported, kUncatalogued, kOther };
  // Reads the catalogue's names at most once per `names`.
  There Look(const Candidate& c, std::optional<CataloguedNames>& names);

  // Forgets the temporary files seen: a new batch looks again.
  void Forget() { temporaries_.reset(); }

 private:
  Host& host_;
  BoardFiles& files_;
  const Configuration& config_;
  // The temporary files of the file directory, looked at once a batch.
  std::optional<std::vector<FileStatus>> temporaries_;
};

}  // namespace quillet::importing
