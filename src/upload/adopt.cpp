/*
 * Sorts the items into those to catalogue and those to pass over, then commits the former as one
 * batch. Names are compared in upper case against a set read once under the lock, which grows with
 * each item seen. Nothing is written until every item has its verdict.
 */
#include "upload/adopt.h"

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
  UploadBatch batch(files, config, uploaderName);
  Adopted adopted;
  // Taken before the catalogue is read, so that no other run holding the lock can add a name in
  // between. A lock not held is reported, and the work goes on.
  if (const BoardLock& lock = batch.Lock(); !lock.held()) adopted.notLocked = lock.whyNotHeld();
  std::unordered_set<std::string> named =
      CataloguedNames(host, config.paths.CatalogueOf(config.databaseName));
  for (const AdoptItem& item : items) {
    AdoptVerdict& verdict = adopted.verdicts.emplace_back(AdoptVerdict::kAdopted);
    // The name stays in the set whatever follows: given A.ZIP and a.zip, both absent, the first
    // gets kNotThere, the second kCatalogued.
    if (!named.insert(ascii::UpperCased(item.baseName)).second) {
      verdict = AdoptVerdict::kCatalogued;
      continue;
    }
    const auto opened = host.OpenExisting(config.database.FileNamed(item.baseName));
    if (!opened) {
      const int number = opened.error().number;
      if (number != dos_error::kFileNotFound && number != dos_error::kPathNotFound &&
          number != dos_error::kPathFileAccessError && number != dos_error::kDeviceUnavailable)
        Raise(opened.error());
      verdict = AdoptVerdict::kNotThere;
      continue;
    }
    const std::uint64_t size = opened->status.size;
    static_cast<void>(host.Close(opened->id));  // only looked at
    // The length is checked before the cast, which needs it to fit 31 bits.
    if (size == 0) verdict = AdoptVerdict::kEmpty;
    else if (size > kLongestBoardFile) verdict = AdoptVerdict::kTooLong;
    else
      batch.Adopt(CatalogueItem{item.baseName, static_cast<std::int32_t>(size),
                                item.shortDescription, item.longDescription});
  }
  // Commit reads the batch's first item, so it must not be called on none.
  if (batch.empty()) return adopted;
  try {
    // Numbers skip the items passed over: adopted, empty, adopted from 41 gives 41 and 42.
    adopted.firstNumber = batch.Commit();
  } catch (...) {
    batch.Abandon();
    throw;
  }
  return adopted;
}

}  // namespace quillet
