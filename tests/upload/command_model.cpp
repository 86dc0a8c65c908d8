#include "upload/command_model.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "testing/expected_text.h"

namespace quillet::model {
namespace {

// How a run ends before "Done!": its last lines and its outcome.
struct Ended {
  std::string lines;
  Outcome outcome;
};

[[noreturn]] void Refuse(const std::string& line, int exitCode) {
  throw Ended{line + "\r\n", Outcome{Ending::kRefused, exitCode}};
}

[[noreturn]] void RefuseWithUsage() {
  throw Ended{testing::UsageText(), Outcome{Ending::kRefused, 2}};
}

std::string_view MessageOf(int number) {
  switch (number) {
    case 5:
      return "Illegal function call";
    case 64:
      return "Bad file name";
    case 68:
      return "Device unavailable";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
    default:
      return "Unprintable error";
  }
}

// Ends the run with the failure report of error `number`.
[[noreturn]] void Fail(int number) {
  throw Ended{"\r\n" + std::string(MessageOf(number)) + " in module QUILLET  at address " +
                  std::string(kAnyAddress) + "\r\n",
              Outcome{Ending::kFailed, number}};
}

// --- Texts -----------------------------------------------------------------

// Without blanks at either end; tabs and zero bytes stay.
std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// --- Records ---------------------------------------------------------------

// Record 1 of a file of `length`-byte records: what is missing reads as
// zero bytes, what lies beyond is not read.
Bytes FirstRecord(const Bytes& file, std::size_t length) {
  Bytes record(length, 0);
  std::copy_n(file.begin(), std::min(length, file.size()), record.begin());
  return record;
}

std::string BytesAt(const Bytes& record, std::size_t offset, std::size_t width) {
  return std::string(record.begin() + static_cast<std::ptrdiff_t>(offset),
                     record.begin() + static_cast<std::ptrdiff_t>(offset + width));
}

std::int32_t Int32At(const Bytes& record, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{record[offset + i]} << (8 * i);
  return static_cast<std::int32_t>(value);
}

void PutInt(Bytes& record, std::size_t offset, std::size_t width, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < width; ++i)
    record[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// A text field: the text cut to the field's width, blanks after it.
void PutText(Bytes& record, std::size_t offset, std::size_t width, std::string_view text) {
  for (std::size_t i = 0; i < width; ++i)
    record[offset + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

void PutBytes(Bytes& record, std::size_t offset, std::string_view bytes) {
  std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
}

// --- The clock's two fields --------------------------------------------------

// Days since 1 March of year 0.
std::int64_t DayCount(std::int64_t month, std::int64_t day, std::int64_t year) {
  const std::int64_t m = (month + 9) % 12;
  const std::int64_t y = year - m / 10;
  return 365 * y + y / 4 - y / 100 + y / 400 + (306 * m + 5) / 10 + day - 1;
}

// Seconds since 1970 as the clock reads, to the nearest second; a half
// second goes to the even one.
std::int32_t UnixSeconds(const Clock& c) {
  const std::int64_t whole = (DayCount(c.month, c.day, c.year) - DayCount(1, 1, 1970)) * 86400 +
                             (c.hour * 60 + c.minute) * 60 + c.second;
  const bool up = c.hundredths > 50 || (c.hundredths == 50 && whole % 2 != 0);
  return static_cast<std::int32_t>(whole + (up ? 1 : 0));
}

std::string TwoDigits(int value) {
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// "Www Mmm DD, YYYY HH:MM:SS " and the zone as stored. The clock text
// rounds half a second up and never wraps the hour.
std::string DateStamp(const Clock& c, std::string_view zone) {
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int a = (14 - c.month) / 12;
  const int y = c.year - a;
  const int m = c.month + 12 * a - 2;
  const int weekday = (c.day + y + y / 4 - y / 100 + y / 400 + (31 * m) / 12) % 7;
  int hour = c.hour, minute = c.minute, second = c.second + (c.hundredths >= 50 ? 1 : 0);
  if (second == 60) {
    second = 0;
    ++minute;
  }
  if (minute == 60) {
    minute = 0;
    ++hour;
  }
  return std::string(kDays[static_cast<std::size_t>(weekday)]) + " " +
         std::string(kMonths[static_cast<std::size_t>(c.month - 1)]) + " " + TwoDigits(c.day) +
         ", " + TwoDigits(c.year / 100) + TwoDigits(c.year) + " " + TwoDigits(hour) + ":" +
         TwoDigits(minute) + ":" + TwoDigits(second) + " " + std::string(zone);
}

// --- Names -----------------------------------------------------------------

std::string Join(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

enum class Kind { kNone, kFile, kDirectory };

// Where a DOS name leads.
struct Place {
  int error = 0;            // what the name itself is refused with: 64, 68 or 76
  bool wayMissing = false;  // a directory on the way is not there, or is a file
  std::string directory;    // the directory that holds it
  std::string entry;        // as that directory spells it, else as typed; empty: `directory` itself
  Kind kind = Kind::kNone;

  std::string Path() const { return entry.empty() ? directory : Join(directory, entry); }
};

// The devices an open refuses by the whole name.
constexpr std::array<std::string_view, 9> kDevices{
    "KYBD:", "SCRN:", "CONS:", "COM1:", "COM2:", "LPT1:", "LPT2:", "LPT3:", "PIPE:"};

// Characters no DOS name holds, beside control characters and a colon
// anywhere but after a leading drive letter.
constexpr std::string_view kRefusedInNames = "\"+,;<=>[]|*?";

class Board {
 public:
  Board(BoardState state, const DriveMap& drives) : state_(std::move(state)) {
    for (std::size_t d = 0; d < drives.roots.size(); ++d) {
      const auto& root = drives.roots[d];
      if (!root || KindAt(*root) != Kind::kDirectory) continue;
      roots_[d] = *root;
      if (root->empty() && current_ < 0) current_ = static_cast<int>(d);
    }
    if (current_ < 0) throw std::logic_error("no drive has the board's root as its root");
  }

  BoardState& state() { return state_; }

  Kind KindAt(const std::string& path) const {
    if (path.empty() || state_.directories.contains(path)) return Kind::kDirectory;
    return state_.files.contains(path) ? Kind::kFile : Kind::kNone;
  }

  // The entry of `directory` that `name` names: the one spelled so, else
  // the first in byte order that differs from it only in the case of
  // ASCII letters.
  std::optional<std::string> EntryNamed(const std::string& directory,
                                        const std::string& name) const {
    if (KindAt(Join(directory, name)) != Kind::kNone) return name;
    const std::string prefix = directory.empty() ? "" : directory + "/";
    std::set<std::string> entries;
    const auto consider = [&](const std::string& path) {
      if (!path.starts_with(prefix)) return;
      const std::string rest = path.substr(prefix.size());
      if (!rest.empty() && rest.find('/') == std::string::npos) entries.insert(rest);
    };
    for (const auto& [path, bytes] : state_.files) consider(path);
    for (const std::string& path : state_.directories) consider(path);
    for (const std::string& entry : entries)
      if (SameIgnoringCase(entry, name)) return entry;
    return std::nullopt;
  }

  // Where `dosName` leads: from the root of its drive (the current one
  // where it names none, whose root is the current directory), "." and
  // ".." taken on the name itself and never above the drive's root, each
  // directory found in any case.
  Place Locate(std::string_view dosName) const {
    Place place;
    const std::string whole = Trimmed(dosName);
    for (const std::string_view device : kDevices)
      if (SameIgnoringCase(whole, device)) return Refused(68);
    const bool drive = dosName.size() >= 2 && IsAsciiLetter(dosName[0]) && dosName[1] == ':';
    for (std::size_t i = 0; i < dosName.size(); ++i) {
      const char c = dosName[i];
      if (static_cast<unsigned char>(c) < 32 || kRefusedInNames.find(c) != std::string_view::npos ||
          (c == ':' && !(drive && i == 1)))
        return Refused(64);
    }
    if (dosName.empty()) return Refused(64);
    std::string_view rest = dosName;
    std::optional<std::string> root = roots_[static_cast<std::size_t>(current_)];
    if (drive) {
      root = roots_[static_cast<std::size_t>(Upper(dosName[0]) - 'A')];
      rest.remove_prefix(2);
    }
    const bool rooted = !rest.empty() && (rest.front() == '\\' || rest.front() == '/');
    if (!root) return Refused(rooted ? 76 : 68);

    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
      if (i < rest.size() && rest[i] != '\\' && rest[i] != '/') {
        part += rest[i];
        continue;
      }
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
    }

    std::string here = *root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const auto entry = EntryNamed(here, parts[i]);
      if (!entry || KindAt(Join(here, *entry)) != Kind::kDirectory) {
        place.wayMissing = true;
        return place;
      }
      here = Join(here, *entry);
    }
    place.directory = here;
    if (parts.empty()) {
      place.kind = Kind::kDirectory;
      return place;
    }
    const auto entry = EntryNamed(here, parts.back());
    place.entry = entry.value_or(parts.back());
    place.kind = entry ? KindAt(Join(here, *entry)) : Kind::kNone;
    return place;
  }

  // What the board's probe finds at `name`: the file's bytes, or nothing
  // where no file is there or an empty one (a file the probe's open
  // creates goes again). Fails as an open fails.
  std::optional<Bytes> Probe(std::string_view name) const {
    const Place place = Opened(name);
    if (place.kind == Kind::kNone) return std::nullopt;
    const Bytes& bytes = state_.files.at(place.Path());
    if (bytes.empty()) return std::nullopt;
    return bytes;
  }

  // Where an open of `name` reaches, a file there or not; fails as the
  // open fails: a directory missing on the way 76, a directory 75.
  Place Opened(std::string_view name) const {
    const Place place = Locate(name);
    if (place.error != 0) Fail(place.error);
    if (place.wayMissing) Fail(76);
    if (place.kind == Kind::kDirectory) Fail(75);
    return place;
  }

  // The file or directory `name` names, by its path; nothing where it is
  // not there. Fails for a name that leads nowhere at all.
  std::optional<std::string> Identify(std::string_view name) const {
    const Place place = Locate(name);
    if (place.error != 0) Fail(place.error);
    if (place.wayMissing || place.kind == Kind::kNone) return std::nullopt;
    return place.Path();
  }

  // The file an open of `name` makes or finds, for writing.
  Bytes& FileFor(std::string_view name) { return state_.files[Opened(name).Path()]; }

 private:
  static Place Refused(int error) {
    Place place;
    place.error = error;
    return place;
  }

  BoardState state_;
  std::array<std::optional<std::string>, 26> roots_;
  int current_ = -1;
};

// A plain 8.3 file name: 1 to 8 characters, optionally a dot and 1 to 3
// more, none a separator, a colon, a blank or a character names may not
// hold, and no device's name before its dot.
bool IsDosFileName(std::string_view name) {
  const auto dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  if (stem.empty() || stem.size() > 8) return false;
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > 3 || extension.find('.') != std::string_view::npos)
      return false;
  }
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 32 || c == ' ' || c == '\\' || c == '/' || c == ':' ||
        kRefusedInNames.find(c) != std::string_view::npos)
      return false;
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4",
                                        "LPT1", "LPT2", "LPT3", "CLOCK$"})
    if (SameIgnoringCase(stem, device)) return false;
  return true;
}

// A name in the copy command: in double quotes where it holds what cmd.exe
// reads as syntax.
std::string InCommand(std::string_view name) {
  if (name.find_first_of("&|<>()^!%\" \t,;=") == std::string_view::npos) return std::string(name);
  return "\"" + std::string(name) + "\"";
}

// --- The run ---------------------------------------------------------------

struct Request {
  bool move = false;
  std::string source;
  std::string database;
  std::string description;
};

// The tail as the interpreter passes it: leading blanks skipped, read up
// to a CR or NUL, a to z upper-cased; at most one option, as the line's
// first two characters, dropped with the character after it; words split
// at blanks only.
Request ReadTail(std::string_view tail) {
  std::size_t i = 0;
  while (i < tail.size() && tail[i] == ' ') ++i;
  std::string line;
  for (; i < tail.size() && tail[i] != '\r' && tail[i] != '\0'; ++i) line += Upper(tail[i]);
  line = Trimmed(line);
  Request request;
  if (line.starts_with("/M") || line.starts_with("/C")) {
    request.move = line[1] == 'M';
    line = Trimmed(line.size() > 3 ? std::string_view(line).substr(3) : std::string_view());
  }
  const auto blank = line.find(' ');
  if (blank == std::string::npos) RefuseWithUsage();
  request.source = Trimmed(std::string_view(line).substr(0, blank));
  const std::string rest = Trimmed(std::string_view(line).substr(blank + 1));
  if (rest.empty()) RefuseWithUsage();
  const auto second = rest.find(' ');
  request.database = Trimmed(std::string_view(rest).substr(0, second));
  if (second != std::string::npos)
    request.description = Trimmed(std::string_view(rest).substr(second + 1));
  if (request.source.find_first_of("*?") != std::string::npos)
    Refuse("Filenames cannot contain * or ?", 1);
  if (request.description.size() > 64) request.description.resize(64);
  return request;
}

constexpr std::size_t kEntryLength = 582;

struct EntryValues {
  Bytes user;            // record 1 of USERFILE.DAT
  Bytes database;        // the DATABASE.CFG record found
  std::string timeZone;  // 12 bytes of MAIN.CFG, as stored
  std::int32_t number;
  std::string description;
  std::int32_t size;
  std::string baseName;
  std::int32_t descriptionOffset;
  std::int32_t descriptionLength;
};

Bytes EntryOf(const EntryValues& v, const Clock& clock) {
  Bytes entry(kEntryLength, 0);
  PutInt(entry, 0, 2, 1);
  PutBytes(entry, 8, BytesAt(v.user, 0, 40));
  PutText(entry, 48, 40, "");
  PutText(entry, 88, 80, "0");
  PutText(entry, 168, 80, "");
  PutInt(entry, 248, 2, 1);
  PutInt(entry, 250, 2, 1);
  PutInt(entry, 252, 4, UnixSeconds(clock));
  PutInt(entry, 256, 4, v.number);
  PutText(entry, 268, 64, v.description);
  PutText(entry, 334, 40, DateStamp(clock, v.timeZone));
  PutInt(entry, 378, 4, v.size);
  PutText(entry, 382, 12, v.baseName);
  PutText(entry, 394, 64, "");
  PutBytes(entry, 470, BytesAt(v.database, 0, 8));
  PutInt(entry, 478, 4, v.descriptionOffset);
  PutInt(entry, 482, 4, v.descriptionLength);
  PutText(entry, 494, 24, "");
  PutText(entry, 518, 64, "");
  return entry;
}

void Append(Bytes& file, std::string_view text) {
  file.insert(file.end(), text.begin(), text.end());
}

// One upload, from the command line to "Done!".
void Upload(Board& board, std::string_view tail, const Clock& clock) {
  const Request request = ReadTail(tail);

  // The board's configuration, each file missing where it is empty too.
  const auto required = [&](std::string_view name, std::string_view shown, std::size_t length) {
    const auto file = board.Probe(name);
    if (!file) Refuse("Error - " + std::string(shown) + " is missing.", 2);
    return FirstRecord(*file, length);
  };
  const Bytes main = required("MAIN.CFG", "MAIN.CFG", 372);
  const Bytes paths = required("SYSPATHS.CFG", "SYSPATHS.CFG", 400);
  const std::string dataPath = Trimmed(BytesAt(paths, 80, 40));
  const std::string databasePath = Trimmed(BytesAt(paths, 280, 40));
  const Bytes user = required(dataPath + "\\USERFILE.DAT", "USERFILE.DAT", 1048);

  const auto source = board.Probe(request.source);
  if (!source) Refuse("Error - File: " + request.source + ", not found.", 1);

  const auto databases = board.Probe("DATABASE.CFG");
  if (!databases) Refuse("Error - DATABASE.CFG is missing.", 2);
  std::optional<Bytes> database;
  for (std::size_t at = 0; !database && at + 131 <= databases->size(); at += 131) {
    const Bytes record(databases->begin() + static_cast<std::ptrdiff_t>(at),
                       databases->begin() + static_cast<std::ptrdiff_t>(at + 131));
    if (Trimmed(BytesAt(record, 0, 8)) == request.database) database = record;
  }
  if (!database) Refuse("Error - Specified Database is not configured in Setwright.", 2);
  const std::string fileDirectory = Trimmed(BytesAt(*database, 8, 32));
  if (fileDirectory.empty()) Refuse("Error - Database has no path configured.", 2);

  // The name the file gets: behind the last backslash, an 8.3 name.
  const auto cut = request.source.rfind('\\');
  const std::string baseName =
      Trimmed(cut == std::string::npos ? request.source : request.source.substr(cut + 1));
  if (!IsDosFileName(baseName)) Fail(64);

  // The board's own files, and the two directories where only they
  // belong, are never a source. Every name is looked at before any is
  // compared.
  const std::string dataDirectory = dataPath.empty() ? "\\" : dataPath;
  const std::string databaseDirectory = databasePath.empty() ? "\\" : databasePath;
  const std::string sequenceName = dataPath + "\\DBSEQ.DAT";
  const std::string statsName = dataPath + "\\STATHIVE.DAT";
  const std::string catalogueName = databasePath + "\\" + request.database + ".DAT";
  const std::string storeName = databasePath + "\\" + request.database + ".BIN";
  std::vector<std::optional<std::string>> boardFiles;
  for (const std::string& name :
       {std::string("MAIN.CFG"), std::string("SYSPATHS.CFG"), std::string("DATABASE.CFG"),
        dataPath + "\\USERFILE.DAT", sequenceName, statsName, catalogueName, storeName})
    boardFiles.push_back(board.Identify(name));
  const std::vector<std::optional<std::string>> boardDirectories{board.Identify(dataDirectory),
                                                                 board.Identify(databaseDirectory)};
  const Place sourcePlace = board.Locate(request.source);
  for (const auto& file : boardFiles)
    if (file == sourcePlace.Path()) Fail(75);
  for (const auto& directory : boardDirectories)
    if (directory == sourcePlace.directory) Fail(75);

  // The lock lies on the upload number file: one is made, empty, where the
  // board has none, and stays.
  board.FileFor(sequenceName);
  const BoardState locked = board.state();

  if (("COPY " + InCommand(request.source) + " " + InCommand(fileDirectory) + " > nul.").size() >
      124)
    Fail(5);
  const Place destination = board.Opened(fileDirectory + "\\" + baseName);
  if (destination.kind == Kind::kFile && !board.state().files.at(destination.Path()).empty())
    Refuse("Error - Specified filename already exists.", 1);
  board.state().files[Join(destination.directory, destination.entry)] = *source;

  // Nothing placed stays when the catalogue cannot be reached: an empty
  // file that was there is put back as the directory spelled it.
  try {
    board.Opened(storeName);
    board.Opened(catalogueName);
  } catch (const Ended&) {
    board.state() = locked;
    throw;
  }

  Bytes& sequence = board.FileFor(sequenceName);
  const std::int32_t number = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(Int32At(FirstRecord(sequence, 4), 0)) + 1u);
  if (sequence.size() < 4) sequence.resize(4);
  PutInt(sequence, 0, 4, number);

  Bytes& store = board.FileFor(storeName);
  const std::string text = request.description + "\r\n\r\nUploaded by Quillet v1.1\r\n";
  const auto offset = static_cast<std::int32_t>(store.size() + 1);
  Append(store, text);

  Bytes& catalogue = board.FileFor(catalogueName);
  catalogue.resize(catalogue.size() / kEntryLength * kEntryLength);
  const Bytes entry =
      EntryOf(EntryValues{user, *database, BytesAt(main, 143, 12), number, request.description,
                          static_cast<std::int32_t>(source->size()), baseName, offset,
                          static_cast<std::int32_t>(text.size())},
              clock);
  catalogue.insert(catalogue.end(), entry.begin(), entry.end());

  Bytes& stats = board.FileFor(statsName);
  Bytes counted = FirstRecord(stats, 84);
  for (const std::size_t at : {52u, 56u})
    PutInt(counted, at, 4, static_cast<std::uint32_t>(Int32At(counted, at)) + 1u);
  if (stats.size() < 84) stats.resize(84);
  std::copy(counted.begin(), counted.end(), stats.begin());

  if (request.move) board.state().files.erase(sourcePlace.Path());
}

}  // namespace

Prediction Predict(std::string_view commandTail, const BoardState& state, const DriveMap& drives,
                   const Clock& clock) {
  Board board(state, drives);
  Prediction prediction{testing::Banner(), Outcome{Ending::kDone, 0}, {}};
  try {
    Upload(board, commandTail, clock);
    prediction.output += "Done!\r\n";
  } catch (const Ended& ended) {
    prediction.output += ended.lines;
    prediction.outcome = ended.outcome;
  }
  prediction.after = board.state();
  return prediction;
}

}  // namespace quillet::model
