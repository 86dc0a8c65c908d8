/*
 * Turns the areas text into two lists, echo tags with their databases and links with their
 * passwords, and answers lookups in them. The reader takes one line at a time, cuts its comment,
 * splits the rest into words and stops at the first line it cannot place. Both lookups run through
 * their list in file order and ignore case, so of several equal entries the first one wins.
 */
#include "tic/tic_areas.h"

#include "platform/ascii.h"

namespace quillet {
namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) break;
    // At the last word the search gives npos; the minimum turns that into the line's length.
    const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::optional<std::string> TicAreas::DatabaseOf(std::string_view tag) const {
  for (const auto& [name, database] : areas)
    if (ascii::EqualsIgnoringCase(name, tag)) return database;
  return std::nullopt;
}

// The pointer leads into `links`: it is good while this object lives and its links stay unchanged.
const TicLink* TicAreas::LinkOf(std::string_view address) const {
  for (const TicLink& link : links)
    if (ascii::EqualsIgnoringCase(link.address, address)) return &link;
  return nullptr;
}

TicAreasReading ReadTicAreas(std::string_view text) {
  TicAreasReading reading;
  // Blank and comment lines count too, so the number matches the file.
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    const auto words = Words(line);
    if (words.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    // Tested before the word count, so a tag LINK cannot be mapped to a database.
    if (ascii::EqualsIgnoringCase(words[0], "LINK")) {
      if (words.size() < 2 || words.size() > 3) {
        reading.wrong = where + "give LINK ADDRESS [PASSWORD]";
        return reading;
      }
      reading.areas.links.push_back(
          TicLink{std::string(words[1]), words.size() == 3 ? std::string(words[2]) : std::string()});
    } else if (words.size() == 2) {
      reading.areas.areas.emplace_back(std::string(words[0]), ascii::UpperCased(words[1]));
    } else {
      // Entries read before the bad line stay in `areas`; look at `wrong` first.
      reading.wrong = where + "give TAG DATABASE";
      return reading;
    }
  }
  return reading;
}

}  // namespace quillet
