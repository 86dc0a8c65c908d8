#include "describe/description_text.h"

#include "platform/ascii.h"

namespace quillet {

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string Cleaned(std::string_view line) {
  std::string cleaned(line);
  for (char& c : cleaned) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\x1b') c = ' ';
  }
  return cleaned;
}

FileDescription Compose(std::string_view text, std::size_t width) {
  FileDescription description;
  std::vector<std::string> kept;
  for (std::string_view raw : SplitLines(text)) {
    std::string line = Cleaned(raw);
    if (description.shortDescription.empty()) {
      description.shortDescription =
          std::string(ascii::Trim(line).substr(0, width));
    }
    if (kept.size() < kLongDescriptionLines) {
      line.erase(line.find_last_not_of(' ') + 1);
      kept.push_back(std::move(line));
    }
  }
  // Cut to the line limit first, so that no long description ends blank.
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) description.longLines += "\r\n";
    description.longLines += kept[i];
  }
  return description;
}

bool HasText(std::string_view text) { return !Compose(text, 1).shortDescription.empty(); }

}  // namespace quillet
