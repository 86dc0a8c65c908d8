// The description lists of a directory: FILES.BBS and DESCRIPT.ION.
//
// Both are read in their common forms: a line that starts with a name (in
// double quotes when it holds blanks), then blanks, then the text, with
// the columns some layouts put before it left out (a size and a date
// "12345 02-01-93", a date, a download counter "[3]"); a line
// that starts with a blank or "|" continues the entry above it; a blank
// line ends it. DESCRIPT.ION's one-line form of a long description (lines
// joined by a literal "\n", the line ended by the bytes 04 C2) is read
// too. Names are matched in any case; a name's first entry counts.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace quillet {

// Each named file's text, lines joined by LF, keyed by the upper-cased name.
using DescriptionList = std::map<std::string, std::string>;

// The most bytes read of one list, and of one entry's text.
inline constexpr std::size_t kListBytes = 8 << 20;
inline constexpr std::size_t kListEntryBytes = 16 << 10;
// The most list text held at once, entries' overhead counted: half of it
// for one list.
inline constexpr std::size_t kListText = 16 << 20;

// Returns the entries of a list's bytes.
DescriptionList ParseDescriptionList(std::string_view bytes);

struct ParsedList {
  DescriptionList entries;
  std::size_t held = 0;     // what they take, overhead counted
  std::size_t dropped = 0;  // entries left out, as they would pass `budget`
};

// The same, taking entries only while what they take stays within
// `budget`; the rest are dropped and counted.
ParsedList ParseDescriptionList(std::string_view bytes, std::size_t budget);

// The lists of the directories asked about, each read once. Memory stays
// bounded: only the directories asked about most recently are kept, and
// at most kListText of their text; what is left out is said in a note.
// Every list is found and read through the host.
class DescriptionLists {
 public:
  explicit DescriptionLists(Host& host) : host_(host) {}

  // Returns the text that FILES.BBS, else DESCRIPT.ION, in the directory
  // of the file the DOS name `file` names gives for the file's name, or
  // nothing. A list that cannot be read counts as empty.
  std::optional<std::string> For(std::string_view file);

  // Returns, and forgets, what was said since the last call: a list read
  // only in part, entries dropped to keep memory bounded.
  std::vector<std::string> TakeNotes();

 private:
  struct Directory {
    std::string path;  // the host's path of the directory
    DescriptionList filesBbs;
    DescriptionList descriptIon;
    std::size_t held = 0;
  };
  const Directory& Lists(std::string_view directory);

  Host& host_;

  static constexpr std::size_t kDirectoriesKept = 8;
  std::deque<Directory> directories_;
  std::size_t held_ = 0;  // of all the directories kept
  std::vector<std::string> notes_;
};

}  // namespace quillet
