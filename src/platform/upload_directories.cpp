/*
 * Splits the list of upload directories and words the refusal of a source outside them.
 */
#include "platform/upload_directories.h"

#include "platform/ascii.h"

namespace quillet {

std::vector<std::string_view> UploadDirectoryEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  while (!list.empty()) {
    const auto cut = list.find(';');
    // The entries are views into the caller's text, which must outlive them.
    const std::string_view entry = ascii::Trim(list.substr(0, cut));
    list.remove_prefix(cut == std::string_view::npos ? list.size() : cut + 1);
    // "A; ;B" gives "A" and "B", as the blank entry is empty once trimmed.
    if (!entry.empty()) entries.push_back(entry);
  }
  return entries;
}

std::string OutsideUploadDirectoriesText(std::string_view name, const std::string& shownPath,
                                         std::string_view list) {
  return std::string(name) + " (" + shownPath +
         ") lies outside the upload directories; QUILLET_UPLOAD_DIRS allows only " +
         std::string(list);
}

}  // namespace quillet
