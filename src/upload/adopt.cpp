#include "upload/adopt.h"

#include <optional>
#include <unordered_set>

#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "support/file_base.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "upload/batch.h"

namespace quillet {
namespace {

// The upper-cased names the catalogue's whole entries give.
std::unordered_set<std::string> CataloguedNames(Host& host, const std::string& catalogue) {
  std::unordered_set<std::string> names;
  const auto file = ReadOnlyFile::OpenIfThere(host, catalogue);
  if (!file) return names;
  for (const FileEntry& entry : ReadEntries(*file, file->status().size))
    names.insert(ascii::UpperCased(TrimText(entry.fileName)));
  return names;
}

}  // namespace

Adopted AdoptFiles(BoardFiles& files, const Configuration& config, const std::string& uploaderName,
                   const std::vector<AdoptItem>& items) {
  Host& host = files.host();
  // Nothing is placed: the batch flushes no volume of its own, the
  // adopted files are flushed below.
  UploadBatch batch(files, config, uploaderName);
  Adopted adopted;
  if (const BoardLock& lock = batch.Lock(); !lock.held()) adopted.notLocked = lock.whyNotHeld();
  std::unordered_set<std::string> named =
      CataloguedNames(host, config.paths.CatalogueOf(config.databaseName));
  const std::string directory = config.database.FileDirectory();
  std::optional<std::uint64_t> volume;  // the file directory's, once looked up
  bool flushVolume = false;             // a file to adopt is on it
  std::string flushedOnItsOwn;          // a file flushed on its own: its directory is to be
  for (const AdoptItem& item : items) {
    AdoptVerdict& verdict = adopted.verdicts.emplace_back(AdoptVerdict::kAdopted);
    if (!named.insert(ascii::UpperCased(item.baseName)).second) {
      verdict = AdoptVerdict::kCatalogued;
      continue;
    }
    const std::string name = config.database.FileNamed(item.baseName);
    const auto opened = host.OpenExisting(name);
    if (!opened) {
      const int number = opened.error().number;
      if (number != dos_error::kFileNotFound && number != dos_error::kPathNotFound &&
          number != dos_error::kPathFileAccessError && number != dos_error::kDeviceUnavailable)
        Raise(opened.error());
      verdict = AdoptVerdict::kNotThere;
      continue;
    }
    const FileStatus& file = opened->status;
    if (item.lookedAt && !file.SameFileAs(*item.lookedAt)) verdict = AdoptVerdict::kNotThere;
    else if (file.size == 0) verdict = AdoptVerdict::kEmpty;
    else if (file.size > kLongestBoardFile) verdict = AdoptVerdict::kTooLong;
    if (verdict != AdoptVerdict::kAdopted) {
      static_cast<void>(host.Close(opened->id));  // only looked at
      continue;
    }
    if (!volume) {
      const auto identified = host.Identify(directory);
      if (!identified) {
        static_cast<void>(host.Close(opened->id));
        Raise(identified.error());
      }
      volume = identified->device;
    }
    // Where the volume's flush does not reach this file's bytes (another
    // volume, or a host that flushes no volume: Windows, where only an
    // administrator may), they are flushed through this open, before
    // anything points at them.
    if (!host.FlushesWholeVolumes() || file.device != *volume) {
      const auto flushed = host.Flush(opened->id);
      static_cast<void>(host.Close(opened->id));
      if (!flushed) Raise(flushed.error());
      flushedOnItsOwn = name;
    } else {
      static_cast<void>(host.Close(opened->id));
      flushVolume = true;
    }
    batch.Adopt(CatalogueItem{item.baseName, static_cast<std::int32_t>(file.size),
                              item.shortDescription, item.longDescription});
  }
  if (batch.empty()) return adopted;
  try {
    // Every file to be catalogued, and its name, on disk before the board
    // points at it, as a placed one is: one flush for the many.
    if (flushVolume) Check(host.FlushVolumeOf(directory));
    if (!flushedOnItsOwn.empty() && (!host.FlushesWholeVolumes() || !flushVolume))
      Check(host.FlushDirectory(flushedOnItsOwn));
    adopted.firstNumber = batch.Commit();
  } catch (...) {
    batch.Abandon();
    throw;
  }
  return adopted;
}

}  // namespace quillet
