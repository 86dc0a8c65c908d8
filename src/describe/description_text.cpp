#include "describe/description_text.h"

#include <algorithm>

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

std::string WithoutEscapes(std::string_view line) {
  std::string kept;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\x1b') {
      kept += line[i];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '[') {
      // ESC [ parameters, then a final byte from @ to ~.
      i += 2;
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
    }
  }
  return kept;
}

namespace {

// A letter or digit: ASCII, or one of code page 437's accented letters.
bool HoldsLetterOrDigit(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || (byte >= 0x80 && byte <= 0xA5) || byte == 0xE1;
  });
}

}  // namespace

FileDescription Compose(std::string_view text, std::size_t width) {
  FileDescription description;
  std::vector<std::string> kept;
  std::string firstNotBlank;
  bool titled = false;
  for (std::string_view raw : SplitLines(text)) {
    std::string line = Cleaned(raw);
    if (!titled) {
      const std::string plain(ascii::Trim(WithoutEscapes(line)));
      if (HoldsLetterOrDigit(plain)) {
        description.shortDescription = plain.substr(0, width);
        titled = true;
      } else if (firstNotBlank.empty()) {
        firstNotBlank = plain.substr(0, width);
      }
    }
    if (kept.size() < kLongDescriptionLines) {
      line.erase(line.find_last_not_of(' ') + 1);
      kept.push_back(std::move(line));
    }
  }
  if (!titled) description.shortDescription = firstNotBlank;
  // Cut to the line limit first, so that no long description ends blank.
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) description.longLines += "\r\n";
    description.longLines += kept[i];
  }
  return description;
}

// Whether Compose would find a short description, read in one pass with
// nothing copied: a character that is no blank on some line, once control
// characters are blanks and escape sequences (which end with their line)
// are gone.
bool HasText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\x1b') {
      if (i + 1 < text.size() && text[i + 1] == '[') {
        i += 2;
        while (i < text.size() && !(text[i] >= '@' && text[i] <= '~') && text[i] != '\r' &&
               text[i] != '\n')
          ++i;
      }
      continue;  // past the final byte; a line end is no text either
    }
    if (static_cast<unsigned char>(c) > 0x20) return true;
  }
  return false;
}

}  // namespace quillet
