/*
 * Finds out what the file directory holds of a file about to be placed, by the identity of links
 * or by comparing contents. Both methods fill the caller's `names` when first needed and reuse it
 * afterwards; the temporary files are kept likewise until Forget.
 */
#include "import/file_directory_look.h"

#include "platform/temporary_file.h"
#include "support/run_end.h"
#include "upload/placing.h"

namespace quillet::importing {

FileDirectoryLook::MoveLeft FileDirectoryLook::LeftByMove(const Candidate& c, const FileStatus& source,
                                                          std::optional<CataloguedNames>& names) {
  // A move by link stopped halfway leaves exactly two names for one file: the source and the one
  // in the file directory.
  if (source.links != 2) return MoveLeft::kNothing;
  const auto placed = host_.Identify(config_.database.FileNamed(c.baseName));
  if (placed && placed->SameFileAs(source)) {
    if (!names) names = CataloguedNames::Read(files_, config_);
    return names->Contains(c.baseName) ? MoveLeft::kCatalogued : MoveLeft::kPlaced;
  }
  if (!temporaries_) {
    // Under the lock no run at work holds one: each is a stopped run's,
    // which the first placement into the directory sweeps.
    temporaries_.emplace();
    for (const DirectoryEntry& entry :
         Check(host_.ListDirectoryKinds(config_.database.FileDirectory())))
      if (entry.kind == EntryKind::kFile && IsTemporaryFileName(std::string_view(entry.name)))
        if (const auto file = host_.Identify(config_.database.FileNamed(entry.name)))
          temporaries_->push_back(*file);
  }
  for (const FileStatus& temporary : *temporaries_)
    if (temporary.SameFileAs(source)) return MoveLeft::kTemporary;
  return MoveLeft::kNothing;
}

FileDirectoryLook::There FileDirectoryLook::Look(const Candidate& c, std::optional<CataloguedNames>& names) {
  switch (ComparePlaced(host_, config_, c.dosName, c.baseName)) {
    case PlacedCopy::kNone: return There::kFree;
    case PlacedCopy::kOther: return There::kOther;
    case PlacedCopy::kSame: break;
  }
  // Only a file with the same contents gets here; the catalogue then tells a finished import from
  // one without its entry.
  if (!names) names = CataloguedNames::Read(files_, config_);
  return names->Contains(c.baseName) ? There::kImported : There::kUncatalogued;
}

}  // namespace quillet::importing
