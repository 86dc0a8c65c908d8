#include "describe/description_lists.h"

#include <algorithm>
#include <vector>

#include "describe/description_text.h"
#include "platform/ascii.h"
#include "platform/dos_name.h"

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

// The list's first kListBytes bytes; nothing where it cannot be read. The
// host opens regular files only, and never blocks on a FIFO or device.
std::string ReadList(Host& host, const std::string& name) {
  const auto opened = host.OpenExisting(name);
  if (!opened) return {};
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(opened->status.size, kListBytes)),
                    '\0');
  const auto got = host.ReadAt(
      opened->id, 0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  (void)host.Close(opened->id);  // only read: a failing close loses nothing
  if (!got) return {};
  bytes.resize(*got);
  return bytes;
}

// "DIR\\NAME" for a name in `directory`; "NAME" in the current one.
std::string InDirectory(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path(directory);
  if (path.back() != '\\' && path.back() != '/' && path.back() != ':') path += '\\';
  return path + std::string(name);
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

const DescriptionLists::Directory& DescriptionLists::Lists(std::string_view directory) {
  const std::string path = host_.HostPathOf(directory);
  for (const Directory& known : directories_) {
    if (known.path == path) return known;
  }
  if (directories_.size() == kDirectoriesKept) directories_.pop_front();
  Directory& lists = directories_.emplace_back();
  lists.path = path;

  // Of several spellings of one list's name, the upper-case one, else the
  // first in order, so that a second run reads the same list.
  std::vector<std::string> filesBbs;
  std::vector<std::string> descriptIon;
  if (const auto entries = host_.ListDirectory(directory)) {
    for (const DirectoryEntry& entry : *entries) {
      if (ascii::EqualsIgnoringCase(entry.name, "FILES.BBS")) filesBbs.push_back(entry.name);
      if (ascii::EqualsIgnoringCase(entry.name, "DESCRIPT.ION")) descriptIon.push_back(entry.name);
    }
  }
  const auto parse = [&](std::vector<std::string>& found) {
    if (found.empty()) return DescriptionList{};
    std::sort(found.begin(), found.end());
    return ParseDescriptionList(ReadList(host_, InDirectory(directory, found.front())));
  };
  lists.filesBbs = parse(filesBbs);
  lists.descriptIon = parse(descriptIon);
  return lists;
}

std::optional<std::string> DescriptionLists::For(std::string_view file) {
  const Directory& lists = Lists(DirectoryOfDosName(file));
  const std::string name = ascii::UpperCased(LastComponentOf(file));
  for (const DescriptionList* list : {&lists.filesBbs, &lists.descriptIon}) {
    const auto found = list->find(name);
    // An entry without text describes nothing, and the next source counts.
    if (found != list->end() && HasText(found->second)) {
      return found->second;
    }
  }
  return std::nullopt;
}

}  // namespace quillet
