#include "describe/description.h"

#include <optional>

#include "describe/description_text.h"

namespace quillet {
namespace {


}  // namespace

FoundDescription FindDescription(Host& host, std::string_view file, DescriptionLists& lists,
                                 std::string_view fallback, const ArchiveLimits& limits) {
  if (std::optional<std::string> text = DescriptionInArchive(host, file, limits); text && HasText(*text)) {
    return {DescriptionSource::kArchive, std::move(*text)};
  }
  if (std::optional<std::string> text = lists.For(file)) {
    return {DescriptionSource::kList, std::move(*text)};
  }
  if (HasText(fallback)) return {DescriptionSource::kDefault, std::string(fallback)};
  return {};
}

}  // namespace quillet
