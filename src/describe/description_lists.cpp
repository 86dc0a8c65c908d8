#include "describe/description_lists.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "describe/description_text.h"
#include "platform/ascii.h"

namespace quillet {
namespace {

constexpr std::string_view kBlanks = " \t";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The one-line form of a multi-line DESCRIPT.ION entry, made plain.
std::string Unfolded(std::string_view text) {
  constexpr std::string_view kMarker = "\x04\xC2";
  if (!text.ends_with(kMarker)) return std::string(text);
  text.remove_suffix(kMarker.size());
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      plain += '\n';
      ++i;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

void Append(std::string& text, std::string_view more) {
  if (text.size() < kListEntryBytes) text.append(more.substr(0, kListEntryBytes - text.size()));
}

std::string ReadList(const std::filesystem::path& path) {
  // A FIFO or a device in the list's place would block the open.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  std::ifstream in(path, std::ios::binary);
  std::string bytes(kListBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(in ? bytes.size() : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace

DescriptionList ParseDescriptionList(std::string_view bytes) {
  DescriptionList list;
  std::string* current = nullptr;
  for (std::string_view line : SplitLines(bytes)) {
    if (ascii::Trim(line, kBlanks).empty()) {
      current = nullptr;
      continue;
    }
    if (IsBlank(line.front()) || line.front() == '|') {
      if (current == nullptr) continue;
      line = ascii::Trim(line, kBlanks);
      if (line.starts_with('|')) line = ascii::Trim(line.substr(1), kBlanks);
      if (!current->empty()) Append(*current, "\n");
      Append(*current, line);
      continue;
    }
    std::string_view name;
    std::string_view rest;
    if (line.front() == '"') {
      const std::size_t close = line.find('"', 1);
      if (close == std::string_view::npos) {
        current = nullptr;
        continue;
      }
      name = line.substr(1, close - 1);
      rest = line.substr(close + 1);
    } else {
      const std::size_t end = std::min(line.find_first_of(kBlanks), line.size());
      name = line.substr(0, end);
      rest = line.substr(end);
    }
    const auto [entry, added] = list.try_emplace(ascii::UpperCased(name));
    current = added ? &entry->second : nullptr;
    if (current != nullptr) Append(*current, Unfolded(ascii::Trim(rest, kBlanks)));
  }
  return list;
}

const DescriptionLists::Directory& DescriptionLists::Lists(const std::filesystem::path& directory) {
  for (const Directory& known : directories_) {
    if (known.path == directory) return known;
  }
  if (directories_.size() == kDirectoriesKept) directories_.pop_front();
  Directory& lists = directories_.emplace_back();
  lists.path = directory;

  // Of several spellings of one list's name, the upper-case one, else the
  // first in order, so that a second run reads the same list.
  std::vector<std::filesystem::path> filesBbs;
  std::vector<std::filesystem::path> descriptIon;
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory.empty() ? "." : directory, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (ascii::EqualsIgnoringCase(name, "FILES.BBS")) filesBbs.push_back(it->path());
    if (ascii::EqualsIgnoringCase(name, "DESCRIPT.ION")) descriptIon.push_back(it->path());
  }
  const auto parse = [](std::vector<std::filesystem::path>& found) {
    if (found.empty()) return DescriptionList{};
    std::sort(found.begin(), found.end());
    return ParseDescriptionList(ReadList(found.front()));
  };
  lists.filesBbs = parse(filesBbs);
  lists.descriptIon = parse(descriptIon);
  return lists;
}

std::optional<std::string> DescriptionLists::For(const std::filesystem::path& file) {
  // Normalized through a child, as "dir/." would keep a trailing slash.
  const Directory& lists = Lists((file.parent_path() / "x").lexically_normal().parent_path());
  const std::string name = ascii::UpperCased(file.filename().string());
  for (const DescriptionList* list : {&lists.filesBbs, &lists.descriptIon}) {
    const auto found = list->find(name);
    // An entry without text describes nothing, and the next source counts.
    if (found != list->end() && !Compose(found->second).shortDescription.empty()) {
      return found->second;
    }
  }
  return std::nullopt;
}

}  // namespace quillet
