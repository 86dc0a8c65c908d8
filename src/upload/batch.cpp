#include "upload/batch.h"

#include "upload/catalogue.h"
#include "upload/network_mount.h"
#include "upload/statistics.h"

namespace quillet {

UploadBatch::UploadBatch(BoardFiles& files, const Configuration& config, std::string uploaderName,
                         PlaceOptions options)
    : files_(files), config_(config), uploaderName_(std::move(uploaderName)), options_(options) {}

const BoardLock& UploadBatch::Lock() {
  // The runs that write one board wait for each other on its data
  // directory, where the lock reaches every machine that writes it. A run
  // already waiting goes first: an import takes the lock again for each
  // batch, and must not shut the board's uploads out.
  RefuseLockThatStaysHere(files_.host(), config_.paths.DataDirectory());
  progress_.lock =
      Check(files_.host().LockBoard(config_.paths.DataDirectory(), LockTurn::kAfterWaiters));
  return *progress_.lock;
}

void UploadBatch::Place(const UploadItem& item, const FileStatus& source,
                        const std::function<void()>& verify, FileId heldSource) {
  const std::size_t before = progress_.placements.size();
  try {
    const std::int32_t size =
        PlaceFile(files_, config_, item, source, progress_, options_, heldSource);
    if (verify) verify();
    placed_.push_back(CatalogueItem{item.baseName, size, item.shortDescription, item.longDescription});
    items_.push_back(item);
    sources_.push_back(source);
  } catch (...) {
    TakeBackPlacements(files_, progress_, before);
    throw;
  }
}

void UploadBatch::CatalogueInPlace(const UploadItem& item, const FileStatus& source,
                                   std::int32_t size) {
  placed_.push_back(CatalogueItem{item.baseName, size, item.shortDescription, item.longDescription});
  items_.push_back(item);
  sources_.push_back(source);
}

std::int32_t UploadBatch::Commit(const SourceStays& sourceStays) {
  // Every placed file, and its name, on disk before the board points at
  // it: placed one by one, or one flush of the volume for the batch.
  if (!options_.flushEach)
    Check(files_.host().FlushVolumeOf(config_.database.FileNamed(placed_.front().fileName)));
  const std::int32_t first = CatalogueFiles(files_, config_, uploaderName_, placed_, progress_);
  CountUpload(files_, config_.paths, static_cast<std::int32_t>(placed_.size()));
  // A moved source goes last, once its upload is whole.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const UploadItem& item = items_[i];
    if (item.mode != UploadMode::kMove) continue;
    try {
      DeleteSource(files_, item.source, sources_[i]);
    } catch (const RunFailure& failure) {
      if (!sourceStays) throw;
      sourceStays(item, failure);
    }
  }
  return first;
}

std::vector<std::string> UploadBatch::Abandon() {
  std::vector<std::string> left;
  if (!progress_.catalogued && !progress_.MayTakeBack())
    for (const Placement& placement : progress_.placements) left.push_back(placement.destination);
  TakeBackPlacements(files_, progress_);
  progress_.lock.reset();
  return left;
}

}  // namespace quillet
