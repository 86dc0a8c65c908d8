/*
 * Both public overloads run the archive search first, then hand its result to Found, which turns
 * to the lists and lastly the fallback only when the archive gave no usable text.
 */
#include "describe/description.h"

#include <optional>

#include "describe/description_text.h"

namespace quillet {

namespace {

FoundDescription Found(ArchiveSearch search, std::string_view file, DescriptionLists& lists,
                       std::string_view fallback) {
  // A member that was found but is blank falls through as well, so the next source counts.
  if (search.outcome == ArchiveOutcome::kFound && HasText(search.text)) {
    return {DescriptionSource::kArchive, std::move(search.text)};
  }
  FoundDescription found;
  if (std::optional<std::string> text = lists.For(file)) {
    found = {DescriptionSource::kList, std::move(*text)};
  } else if (HasText(fallback)) {
    found = {DescriptionSource::kDefault, std::string(fallback)};
  }
  // The fault is kept whichever source supplied the text, even when none did and the source stays
  // kNone.
  found.archiveFault = search.fault;
  return found;
}

}  // namespace

FoundDescription FindDescription(Host& host, std::string_view file, DescriptionLists& lists,
                                 std::string_view fallback, const ArchiveLimits& limits) {
  return Found(SearchArchive(host, file, limits), file, lists, fallback);
}

FoundDescription FindDescription(Host& host, FileId opened, std::uint64_t length,
                                 std::string_view file, DescriptionLists& lists,
                                 std::string_view fallback, const ArchiveLimits& limits) {
  return Found(SearchArchive(host, opened, length, limits), file, lists, fallback);
}

}  // namespace quillet
