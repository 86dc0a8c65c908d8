#include "describe/description_lists.h"

#include <algorithm>
#include <cstdint>
#include <utility>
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

bool AllDigits(std::string_view token) {
  return !token.empty() &&
         std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "02-01-93", "2/1/1993": one or two digits, a dash or a slash, one or two
// digits, the same mark, two or four digits.
bool IsDate(std::string_view token) {
  const std::size_t first = token.find_first_of("-/");
  if (first == std::string_view::npos) return false;
  const char mark = token[first];
  const std::size_t second = token.find(mark, first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view day = token.substr(0, first);
  const std::string_view month = token.substr(first + 1, second - first - 1);
  const std::string_view year = token.substr(second + 1);
  return AllDigits(day) && day.size() <= 2 && AllDigits(month) && month.size() <= 2 &&
         AllDigits(year) && (year.size() == 2 || year.size() == 4);
}

// "[3]", "[012]": a download counter.
bool IsCounter(std::string_view token) {
  return token.size() >= 3 && token.front() == '[' && token.back() == ']' &&
         AllDigits(token.substr(1, token.size() - 2));
}

// A size: digits, with thousands commas or a "K" allowed ("12,345", "120K").
bool IsSize(std::string_view token) {
  if (token.ends_with('K') || token.ends_with('k')) token.remove_suffix(1);
  std::string digits;
  for (const char c : token)
    if (c != ',') digits += c;
  return AllDigits(digits) && !token.starts_with(',');
}

// The text of an entry's first line without the columns that some layouts
// put between the name and it: a size and a date ("12345 02-01-93"), a
// date, a download counter ("[3]"), in any of those orders. A size counts
// only before a date, so that a text that opens with a number keeps it.
std::string_view WithoutColumns(std::string_view rest) {
  for (int column = 0; column < 3; ++column) {
    rest = ascii::Trim(rest, kBlanks);
    const std::size_t end = std::min(rest.find_first_of(kBlanks), rest.size());
    const std::string_view token = rest.substr(0, end);
    if (IsDate(token) || IsCounter(token)) {
      rest.remove_prefix(end);
      continue;
    }
    if (IsSize(token)) {
      const std::string_view after = ascii::Trim(rest.substr(end), kBlanks);
      const std::string_view next = after.substr(0, std::min(after.find_first_of(kBlanks), after.size()));
      if (IsDate(next)) {
        rest = after;
        continue;
      }
    }
    break;
  }
  return ascii::Trim(rest, kBlanks);
}

// What an entry is reckoned to hold in memory beyond its bytes: the map's
// node and the strings' own parts.
constexpr std::size_t kEntryOverhead = 96;

void Append(std::string& text, std::string_view more) {
  if (text.size() < kListEntryBytes) text.append(more.substr(0, kListEntryBytes - text.size()));
}

struct ListBytes {
  std::string bytes;
  std::uint64_t length = 0;  // the whole list's
};

// The list's first kListBytes bytes; nothing where it cannot be read. The
// host opens regular files only, and never blocks on a FIFO or device.
ListBytes ReadList(Host& host, const std::string& name) {
  const auto opened = host.OpenExisting(name);
  if (!opened) return {};
  ListBytes list;
  list.length = opened->status.size;
  list.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(list.length, kListBytes)));
  const auto got = host.ReadAt(
      opened->id, 0, {reinterpret_cast<std::uint8_t*>(list.bytes.data()), list.bytes.size()});
  (void)host.Close(opened->id);  // only read: a failing close loses nothing
  if (!got) return {};
  list.bytes.resize(*got);
  return list;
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
  return ParseDescriptionList(bytes, SIZE_MAX).entries;
}

ParsedList ParseDescriptionList(std::string_view bytes, std::size_t budget) {
  ParsedList parsed;
  DescriptionList& list = parsed.entries;
  std::string* current = nullptr;
  // What the entry being read adds to the held bytes so far.
  const auto account = [&] {
    if (current != nullptr) parsed.held += current->size();
  };
  for (std::string_view line : SplitLines(bytes)) {
    if (ascii::Trim(line, kBlanks).empty()) {
      account();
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
        account();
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
    account();
    current = nullptr;
    const std::string key = ascii::UpperCased(name);
    if (list.contains(key)) continue;
    // A new entry may take at most what a whole one can hold.
    if (parsed.held + key.size() + kEntryOverhead + kListEntryBytes > budget) {
      ++parsed.dropped;
      continue;
    }
    const auto entry = list.try_emplace(key).first;
    current = &entry->second;
    parsed.held += key.size() + kEntryOverhead;
    Append(*current, Unfolded(std::string(WithoutColumns(rest))));
  }
  account();
  return parsed;
}

const DescriptionLists::Directory& DescriptionLists::Lists(std::string_view directory) {
  const std::string path = host_.HostPathOf(directory);
  for (const Directory& known : directories_) {
    if (known.path == path) return known;
  }
  Directory lists;
  lists.path = path;

  // Of several spellings of one list's name, the upper-case one, else the
  // first in order, so that a second run reads the same list.
  std::vector<std::string> filesBbs;
  std::vector<std::string> descriptIon;
  if (const auto entries = host_.ListDirectoryKinds(directory)) {
    for (const DirectoryEntry& entry : *entries) {
      if (ascii::EqualsIgnoringCase(entry.name, "FILES.BBS")) filesBbs.push_back(entry.name);
      if (ascii::EqualsIgnoringCase(entry.name, "DESCRIPT.ION")) descriptIon.push_back(entry.name);
    }
  }
  const auto parse = [&](std::vector<std::string>& found) {
    if (found.empty()) return DescriptionList{};
    std::sort(found.begin(), found.end());
    const std::string name = InDirectory(directory, found.front());
    const ListBytes read = ReadList(host_, name);
    if (read.length > read.bytes.size() && read.bytes.size() == kListBytes)
      notes_.push_back(host_.HostPathOf(name) + ": only its first " +
                       std::to_string(kListBytes >> 20) + " MiB are read; the " +
                       std::to_string(read.length - kListBytes) + " bytes after describe nothing");
    ParsedList parsed = ParseDescriptionList(read.bytes, kListText / 2);
    if (parsed.dropped > 0)
      notes_.push_back(host_.HostPathOf(name) + ": " + std::to_string(parsed.dropped) +
                       " entries past the " + std::to_string((kListText / 2) >> 20) +
                       " MiB of its text held at once are dropped; they describe nothing");
    lists.held += parsed.held;
    return std::move(parsed.entries);
  };
  lists.filesBbs = parse(filesBbs);
  lists.descriptIon = parse(descriptIon);
  // The directories asked about longest ago go first.
  while (!directories_.empty() &&
         (directories_.size() >= kDirectoriesKept || held_ + lists.held > kListText)) {
    held_ -= directories_.front().held;
    directories_.pop_front();
  }
  held_ += lists.held;
  return directories_.emplace_back(std::move(lists));
}

std::vector<std::string> DescriptionLists::TakeNotes() { return std::exchange(notes_, {}); }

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
