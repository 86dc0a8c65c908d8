#include "describe/description.h"

#include <optional>

#include "describe/description_text.h"

namespace quillet {
namespace {


}  // namespace

FoundDescription FindDescription(Host& host, std::string_view file, DescriptionLists& lists,
                                 std::string_view fallback, const ArchiveLimits& limits) {
  ArchiveSearch search = SearchArchive(host, file, limits);
  if (search.outcome == ArchiveOutcome::kFound && HasText(search.text)) {
    return {DescriptionSource::kArchive, std::move(search.text)};
  }
  FoundDescription found;
  if (std::optional<std::string> text = lists.For(file)) {
    found = {DescriptionSource::kList, std::move(*text)};
  } else if (HasText(fallback)) {
    found = {DescriptionSource::kDefault, std::string(fallback)};
  }
  found.archiveFault = search.fault;
  return found;
}

}  // namespace quillet
