/*
 * Builds a DOS name from a long one by splitting off the extension, making both parts valid and
 * adding "~" and the number. It does not look for names already in use, so the caller chooses the
 * number.
 */
#include "intake/short_name.h"

#include "platform/ascii.h"
#include "platform/dos_name.h"

namespace quillet {

std::string ShortName(std::string_view longName, int number) {
  auto dot = longName.rfind('.');
  std::string extension = dot == std::string_view::npos ? "" : std::string(longName.substr(dot + 1));
  // A compressed tar's two extensions take their one DOS form.
  static constexpr std::pair<std::string_view, std::string_view> kDoubled[] = {
      {".tar.gz", "TGZ"}, {".tar.bz2", "TBZ"}, {".tar.xz", "TXZ"}};
  // Overrides the split at the last dot: "game.tar.gz" gives GAME~1.TGZ. A name that is only
  // ".tar.gz" is not matched, as nothing would be left for the stem.
  for (const auto& [doubled, form] : kDoubled) {
    if (longName.size() > doubled.size() &&
        ascii::EqualsIgnoringCase(longName.substr(longName.size() - doubled.size()), doubled)) {
      dot = longName.size() - doubled.size();
      extension = form;
    }
  }
  std::string stem(longName.substr(0, dot));
  auto valid = [](std::string text) {
    std::string made;
    for (const char c : text) {
      if (c == '.' || c == ' ') continue;
      const std::string one(1, ascii::ToUpper(c));
      made += IsValidShortFileName(one) ? one : "_";
    }
    return made;
  };
  // Cut after the dots and blanks are dropped, so they use up none of the six places; with "~" and
  // one digit the stem comes to eight at most.
  stem = valid(stem).substr(0, 6);
  extension = valid(extension).substr(0, 3);
  if (stem.empty()) stem = "_";
  std::string name = stem + "~" + std::to_string(number);
  if (!extension.empty()) name += "." + extension;
  return name;
}

}  // namespace quillet
