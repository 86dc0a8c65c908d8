// A batch of uploads into one database under one hold of the board lock:
// quillet's one file and the import's many go through it alike.
//
// The batch keeps the order of an upload's writes in one place: each file
// placed (and put on disk) before anything points at it; then the numbers,
// the texts and the entries; then the statistics; the moved sources last.
// What is placed and not yet catalogued is taken back on a failure, only
// under a lock that is really held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/record_file.h"
#include "support/run_end.h"
#include "upload/catalogue.h"
#include "upload/configuration.h"
#include "upload/placing.h"
#include "upload/progress.h"
#include "upload/upload_item.h"

namespace quillet {

class UploadBatch {
 public:
  // The uploads go to the database of `config` and are credited to
  // `uploaderName` (40 bytes, as stored).
  UploadBatch(BoardFiles& files, const Configuration& config, std::string uploaderName,
              PlaceOptions options = {});
  UploadBatch(const UploadBatch&) = delete;
  UploadBatch& operator=(const UploadBatch&) = delete;

  // Takes the board lock, held until the batch ends, after any run that
  // already waits for it; raises what the host raises (70 after its wait).
  // Refuses first a data directory on a mount whose locks stay on this
  // machine (network_mount.h). Returns the lock: one the file system could
  // not take says why, and the batch then undoes nothing.
  const BoardLock& Lock();

  // Places `item`, whose source its probe found as `source`. On a refusal
  // or a failure, takes back this item's placement, where the batch may,
  // and raises it; the items placed before stay placed.
  // `verify`, when given, looks at the placed file before it counts as
  // placed: what it raises takes the placement back too.
  // `heldSource`, where given, is the source held open since it was
  // found as `source` (see PlaceFile).
  void Place(const UploadItem& item, const FileStatus& source,
             const std::function<void()>& verify = {}, FileId heldSource = -1);
  // Adds `item`, a file that already lies in the database's file directory
  // under its name, to be catalogued where it lies: nothing is placed,
  // copied or moved, and taking the batch back leaves the file there.
  void Adopt(const CatalogueItem& item) { placed_.push_back(item); }
  // Adds `item` to be catalogued without placing it: its file directory
  // already holds `size` bytes under the item's base name, the very bytes
  // of its source, and no entry names it (a run that placed it was
  // stopped before it catalogued it). Nothing of it is ever taken back;
  // in move mode its source is deleted as a placed one's is.
  void CatalogueInPlace(const UploadItem& item, const FileStatus& source, std::int32_t size);
  bool empty() const { return placed_.empty(); }
  std::size_t size() const { return placed_.size(); }

  // Handles the deletion of a moved source that failed, after the upload
  // is catalogued; unset, the failure is raised.
  using SourceStays = std::function<void(const UploadItem& item, const RunFailure& failure)>;

  // Puts every placed file on disk (one flush of the volume when the
  // placements were not flushed each), catalogues the placed items in
  // their order, counts them in the statistics and, in move mode, deletes
  // their sources. Returns the first item's upload number. Raises the file
  // layer's errors; catalogued() tells whether the entries are on disk.
  std::int32_t Commit(const SourceStays& sourceStays = {});

  // Whether the entries are on disk: from then on nothing is undone.
  bool catalogued() const { return progress_.catalogued; }

  // Takes back every placement not yet catalogued, where the batch may,
  // and lets the other runs go on. Returns the DOS names of the placements
  // it could not take back (a run without the lock leaves them, since
  // another run may have built on them), uncatalogued.
  std::vector<std::string> Abandon();

 private:
  BoardFiles& files_;
  const Configuration config_;
  std::string uploaderName_;
  PlaceOptions options_;
  UploadProgress progress_;
  std::vector<CatalogueItem> placed_;
  std::vector<UploadItem> items_;
  std::vector<FileStatus> sources_;  // each item's source, as it was found
};

}  // namespace quillet
