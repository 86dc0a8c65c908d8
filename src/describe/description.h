// A file's description, from the first source that gives one.
//
// The sources, in order: the FILE_ID.DIZ (or DESC.SDI) of the file as an
// archive; the directory's FILES.BBS, then DESCRIPT.ION; the default that
// the caller gives. A source counts only when its text has a line that is
// not blank. Nothing here throws but std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

#include "describe/archive_description.h"
#include "describe/description_lists.h"

namespace quillet {

enum class DescriptionSource { kArchive, kList, kDefault, kNone };

struct FoundDescription {
  DescriptionSource source = DescriptionSource::kNone;
  // The source's bytes as they are, for Compose; empty for kNone.
  std::string text;
  // An archive that was recognised but damaged, or its description
  // encrypted: the text comes from the next source.
  ArchiveFault archiveFault = ArchiveFault::kNone;
};

// Returns the description of the file the DOS name `file` names, read
// through `host`: the default when neither the archive nor a list gives
// one, or kNone when the default is blank too.
FoundDescription FindDescription(Host& host, std::string_view file, DescriptionLists& lists,
                                 std::string_view fallback, const ArchiveLimits& limits = {});
// The same, the archive read through `opened`, which the caller holds
// open as `file` with the `length` its open found.
FoundDescription FindDescription(Host& host, FileId opened, std::uint64_t length,
                                 std::string_view file, DescriptionLists& lists,
                                 std::string_view fallback, const ArchiveLimits& limits = {});

}  // namespace quillet
