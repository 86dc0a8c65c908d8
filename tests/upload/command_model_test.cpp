// The upload program held against its model (command_model.h): cases made
// from a seed, each a command tail of some class crossed with a board whose
// files are missing, empty, short or whole, are run in-process in a fresh
// temporary board and by the model; standard output, the outcome (ending
// and exit code) and every file and directory of the board afterwards must
// agree. A failure report's address is the one part of the output left out.
//
// By default a fixed seed gives the same few thousand cases on every run.
// To run it long, or again:
//   QUILLET_MODEL_SEED=N   another sequence of cases
//   QUILLET_MODEL_CASES=N  how many cases to run
//   QUILLET_MODEL_CASE=N   only case N of the sequence
// A failure names the seed and the case, shows its tail and how its board
// was made, and what the program and the model each did.
#include "upload/command_model.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_builder.h"
#include "testing/board_files.h"
#include "testing/expected_text.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using model::Bytes;

// --- Random choices that every platform makes alike ------------------------

class Random {
 public:
  // Equal seeds give equal sequences: the whole state is this one number, and Next is plain
  // arithmetic on it. The standard library's distributions are left to each implementation, so
  // using one here would make a seed mean different cases on different platforms.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // This is the SplitMix64 step: the state moves on by a fixed odd constant and a mixed copy of it
  // is returned. The arithmetic is unsigned, so overflow wraps modulo 2^64, and no seed, zero
  // included, gets the sequence stuck.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // The result lies in 0 to n - 1. n must not be 0, since the remainder would then divide by zero.
  // The slight bias of the remainder does not matter for the small ranges drawn here.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
  // One draw of 0 to 99 is compared with the percentage, so 0 is never true and 100 is always
  // true. Chance(30) holds for the draws 0 to 29.
  bool Chance(int percent) { return Below(100) < static_cast<std::size_t>(percent); }
  // The list must not be empty. The result refers into the list, so when the list is a temporary
  // the value has to be copied or used before the full expression ends, as the callers below do.
  template <typename T>
  const T& Pick(const std::vector<T>& options) {
    return options[Below(options.size())];
  }

 private:
  std::uint64_t state_;
};

// Only the ASCII letters change, whatever the locale, so a byte such as E9 in a name stays as it
// is and the result is the same on every host.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Bytes, readably: printable ASCII as it is, the rest named in angle
// brackets (<CR>, <TAB>, <NUL>, <E9>).
std::string Shown(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    // A plain char may be signed. Without this cast the byte E9 would be negative, and the shift
    // below would index before the start of kHex.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r')
      shown += "<CR>";
    else if (c == '\n')
      shown += "<LF>";
    else if (c == '\t')
      shown += "<TAB>";
    else if (c == '\0')
      shown += "<NUL>";
    else if (b >= 32 && b < 127)
      shown += c;
    else {
      // The upper four bits pick the first digit and the lower four the second: E9 gives index 14,
      // 'E', then index 9, '9', shown as <E9>.
      static constexpr char kHex[] = "0123456789ABCDEF";
      shown += '<';
      shown += kHex[b >> 4];
      shown += kHex[b & 15];
      shown += '>';
    }
  }
  return shown;
}

// --- The cases -----------------------------------------------------------------

struct Case {
  // It may hold NUL, CR and bytes above 127, so it has to be handled by its length and not as a C
  // string.
  std::string tail;
  // The board before the run. The same value is given to the model and written to disk for the
  // program, so both start from one state.
  model::BoardState board;
  model::DriveMap drives;
  model::Clock clock;
  std::vector<std::string> story;  // how the board and the tail were made
};

// Each case takes the plain choice on most of these and an odd one on a
// few, so that every check is met often and together with the others.
enum Axis {
  // kAxes comes last and so equals the number of axes; MakeCase uses it as the bound of a draw. A
  // new axis belongs before it, and adding one changes which cases a given seed makes.
  kDrives, kMainConfig, kSystemPaths, kDataPath, kDatabasePath, kUserFile, kDatabaseConfig,
  kFilePath, kDestination, kSourcePlace, kSourceName, kSourceState, kSourceWord, kDatabaseName,
  kOption, kSeparators, kDescription, kShape, kCounters, kCatalogue, kExtras, kClock, kAxes
};

// A directory as a board's record or a command line types it ("@" the
// current drive's letter), and the directory below the board's root that
// it leads to, where the board's files are put (none: they are put
// nowhere it leads).
struct Typed {
  std::string typed;
  std::optional<std::string> directory;
};

// The board's drives, with the source and file paths that make sense only under that mapping.
// Paths that fit both mappings stand in the shared lists further down.
struct DriveSetting {
  std::string story;
  // The letter whose root is the board's own root. WithDrive puts it in place of '@', so the
  // shared lists can name the current drive without knowing the setting.
  char current;
  // Roots are directories below the board's root, with "" for the root itself. "GONE" is special:
  // MakeCase maps the drive to it but does not make the directory.
  std::vector<std::pair<char, std::string>> roots;
  std::vector<Typed> plainSources, oddSources, oddFilePaths;
};

// MakeCase relies on the order: entry 0 is the plain setting and entry 1 the one for an odd
// kDrives. In both, one drive has "" as its root, which the model requires.
const std::vector<DriveSetting>& DriveSettings() {
  static const std::vector<DriveSetting> settings{
      {"C: the board, Q: UP, R: a directory that is not there",
       'C',
       {{'C', ""}, {'Q', "UP"}, {'R', "GONE"}},
       {{"UP\\", "UP"}, {"C:\\UP\\", "UP"}, {"\\UP\\", "UP"}},
       {{"C:UP\\", "UP"},
        {"Q:\\", "UP"},
        {"Q:", "UP"},
        {"Q:\\..\\UP\\", "UP"},
        {"R:\\", "UP"},
        {"C:\\..\\..\\UP\\", "UP"}},
       {}},
      {"Q: the board, D: FILES, C: not mapped",
       'Q',
       {{'Q', ""}, {'D', "FILES"}},
       {{"UP\\", "UP"}, {"Q:\\UP\\", "UP"}, {"\\UP\\", "UP"}},
       {{"Q:UP\\", "UP"},
        {"C:\\UP\\", "UP"},
        {"C:UP\\", "UP"},
        {"D:\\GAMES\\", "FILES/GAMES"},
        {"D:GAMES\\", "FILES/GAMES"}},
       {{"D:\\GAMES", "FILES/GAMES"}, {"D:GAMES", "FILES/GAMES"}, {"C:\\FILES\\GAMES", {}}}},
  };
  return settings;
}

// The sources every drive setting may name, besides its own.
const std::vector<Typed> kOddSources{
    {"up\\", "UP"},
    {"UP\\..\\UP\\", "UP"},
    {"..\\UP\\", "UP"},
    {"UP\\.\\", "UP"},
    {"UP/", "UP"},
    {"UP\\\\", "UP"},
    {"E:\\UP\\", "UP"},
    {"E:", "UP"},
    {"UP\\NOWHERE\\", "UP"},
    {"", ""},
    {"DATA\\", "DATA"},
    {"DB\\", "DB"},
    {"FILES\\GAMES\\", "FILES/GAMES"},
    {"UP\\OLD.ZIP\\", "UP"},
    {"@:\\UP\\..\\FILES\\GAMES\\..\\..\\UP\\", "UP"},
};

// The three spellings lead to the same directory: relative to the current directory, from a named
// drive's root, and from the current drive's root.
const std::vector<Typed> kPlainDataPaths{
    {"DATA", "DATA"}, {"@:\\DATA", "DATA"}, {"\\DATA", "DATA"}};
// An entry without a directory leads to no usable place; MakeCase then still puts the data files
// in DATA, so a run that found them there would have ignored the path. E: is mapped in neither
// drive setting.
const std::vector<Typed> kOddDataPaths{
    {"data", "DATA"},         {"  DATA", "DATA"},         {"DATA\\", "DATA"}, {"", ""},
    {"NOWHERE", {}},          {"E:\\DATA", {}},           {"E:DATA", {}},     {"DA|TA", {}},
    {"UP\\..\\DATA", "DATA"}, {"DATA\\USERFILE.DAT", {}}, {"MAIN.CFG", {}},
};
const std::vector<Typed> kPlainDatabasePaths{{"DB", "DB"}, {"@:\\DB", "DB"}};
const std::vector<Typed> kOddDatabasePaths{{"db", "DB"}, {"", ""},       {"NODB", {}},
                                           {"E:DB", {}}, {"E:\\DB", {}}, {"DATA", "DATA"},
                                           {"D+B", {}}};
const std::vector<Typed> kPlainFilePaths{{"FILES\\GAMES", "FILES/GAMES"},
                                         {"@:\\FILES\\GAMES", "FILES/GAMES"},
                                         {"\\FILES\\GAMES", "FILES/GAMES"}};
// These replace the plain list when kFilePath is odd, and the drive setting's own odd paths are
// added to them. The long one repeats "." to lengthen the path without changing where it leads.
const std::vector<Typed> kOddFilePaths{
    {"files\\games", "FILES/GAMES"},
    {"FILES\\GAMES\\", "FILES/GAMES"},
    {"FILES\\NOWHERE", {}},
    {"E:\\FILES", {}},
    {"", {}},
    {"   ", {}},
    {"FILES\\UTILS", "FILES/UTILS"},
    {"FILES\\GAMES\\.\\.\\.\\.\\.\\.\\.\\.", "FILES/GAMES"},
    {"FILES\\GAMES\\X.ZIP", {}},
    {"FI;ES", {}},
};

// Each has at most eight characters before the dot and three after it, with both limits met
// exactly, as in ABCDEFGH.ZIP and 12345678.123.
const std::vector<std::string> kPlainNames{"GAME.ZIP", "ABCDEFGH.ZIP", "A.TXT",   "X",
                                           "README",   "FILE_1.ARJ",   "A&B.ZIP", "12345678.123"};
// MakeCase passes the chosen name through Upper, so "x.zip" is typed as X.ZIP unless the whole
// tail is later lowered. The byte E9 is not an ASCII letter and stays.
const std::vector<std::string> kOddNames{
    "ABCDEFGHI.ZIP", "GAME.ZIPX", "A.B.C",         ".ZIP",       "GAME.",    "NUL.ZIP",
    "CON",           "LPT1.TXT",  "\xE9T\xE9.ZIP", "(X)!%^.ZIP", "G+ME.ZIP", "GA\"ME.ZIP",
    "GA[E].ZIP",     "GA*E.ZIP",  "GAM?.ZIP",      "GA;ME",      "A=B",      "TOOLONGNAME",
    "COM3",          "x.zip",     "GAME.ZIP ",
};
// One of these replaces the whole source argument, directory included. '@' becomes the current
// drive's letter and '%' the case's database name, so "DB\%.DAT" becomes DB\GAMES.DAT for the
// database GAMES.
const std::vector<std::string> kSourceWords{
    "LPT1", "LPT1:", "lpt2:", "LPT3:", "COM1:", "COM2:", "COM3:", "KYBD:", "SCRN:", "CONS:",
    "PIPE:", "AUX:", "CON", "NUL", "PRN", "UP", "UP\\", ".", "\\", "@:", "E:", "Q:",
    "MAIN.CFG", "@:\\SYSPATHS.CFG", "UP\\..\\DATABASE.CFG", "DATA\\USERFILE.DAT",
    "DATA\\DBSEQ.DAT", "data\\stathive.dat", "DB\\%.DAT", "DB\\%.BIN", "DATA\\OTHER.ZIP",
    "DATA\\TOOLONGNAME.ZIP", "GAME.ZIP", "LPT1\\X", "--help", "--HELP", "*", "UP\\*.*",
    "UP\\GAME.ZIP\\..\\OLD.ZIP", "C:LPT1:",
};

const std::vector<std::string> kPlainDatabases{"GAMES", "UTILS", "TEXTS", "ABCDEFGH"};
// A hexadecimal escape takes in every hexadecimal digit that follows it. J\xE9UX works because U
// is not one; a letter from A to F there would need the literal split.
const std::vector<std::string> kOddDatabases{"G*MES", "GAMES\tX",  "J\xE9UX",
                                             "A+B",   "ABCDEFGHI", "A:B"};
// None of these equals a name in the two database lists, so a record made with one of them cannot
// match the case's database by accident.
const std::vector<std::string> kOthers{"MISC", "UPLOADS", "ART", "DOORS"};

// The option is joined straight onto the source, so the blank that parts them belongs to the
// option's text here.
const std::vector<std::string> kPlainOptions{"", "/C ", "/M ", "/m "};
// "/M" and "/C" lack the closing blank on purpose: with the source UP\X the tail begins "/MUP\X",
// the option run together with the name.
const std::vector<std::string> kOddOptions{"/c ",   "/M",    "/C",  "/C /M ", "/M /C ",
                                           "/M/C ", "\t/M ", "/X ", "/ M ",   "/MM "};

// The last one is exactly 64 bytes long, the neighbour of the 65-byte one among the odd
// descriptions.
const std::vector<std::string> kPlainDescriptions{"", "A fine game", "Two  words", "x",
                                                  std::string(64, 'D')};
// Several pass 64 bytes in different ways: 63 letters, a blank and two letters make 66; 61
// letters, three blanks and one letter make 65. The limit thus falls within a word, at a blank or
// inside a run of blanks.
const std::vector<std::string> kOddDescriptions{
    std::string(63, 'A') + " BC",
    std::string(65, 'E'),
    std::string(40, 'F') + "   " + std::string(30, 'G'),
    "tab\there",
    "say \"hi\"",
    "\xE9t\xE9 caf\xE9",
    "desc*?",
    "/M",
    "  lots   of   blanks  ",
    "a;b,c=d",
    "\x1b[31mred",
    std::string(61, 'H') + "   I",
};

// The fields run from year to hundredths. The times include the last second of a year, leap days
// in 1996 and 2000, the day after a leap day, and the last second that a signed 32-bit count from
// 1970 can hold.
const std::vector<model::Clock> kOddClocks{
    {1999, 12, 31, 23, 59, 59, 60}, {2000, 2, 29, 12, 0, 0, 50},   {2024, 3, 1, 0, 0, 1, 50},
    {2038, 1, 19, 3, 14, 7, 0},     {1996, 2, 29, 12, 34, 56, 78},
};

// Puts files in a board by their upper-case names, each directory and
// file spelled on disk as the case's spelling says.
class BoardMaker {
 public:
  // The generator is kept by reference and must outlive the maker. With mixed case, each path
  // component met for the first time takes a draw from it, so the order of the calls is part of
  // what makes a case repeatable.
  BoardMaker(Random& random, bool mixedCase) : random_(random), mixedCase_(mixedCase) {}

  // The disk's spelling of `path`: with mixed case, some components in
  // lower case, each the same every time.
  std::string Spelled(const std::string& path) {
    // Two paths grow side by side: canonical, in the caller's spelling, is the key to the
    // remembered choices, and spelled is the result for the disk.
    std::string spelled, canonical;
    std::size_t start = 0;
    // The bound includes path.size(), so an empty path makes one pass with an empty component and
    // returns "". For "UP/OLD.ZIP" the passes look up "UP" and then "UP/OLD.ZIP".
    while (start <= path.size()) {
      const auto end = std::min(path.find('/', start), path.size());
      const std::string component = path.substr(start, end - start);
      canonical += (canonical.empty() ? "" : "/") + component;
      auto known = spellings_.find(canonical);
      // The choice is made once for each path and then remembered, so a directory does not appear
      // under two spellings. Without mixed case the && stops before the draw, and the generator is
      // left untouched.
      if (known == spellings_.end())
        known =
            spellings_
                .emplace(canonical, mixedCase_ && random_.Chance(30) ? Lower(component) : component)
                .first;
      spelled += (spelled.empty() ? "" : "/") + known->second;
      start = end + 1;
    }
    return spelled;
  }
  // Makes a directory and those above it; one takes the place of a file.
  void MakeDirectory(const std::string& path) {
    // The root is not listed among a board's directories, so there is nothing to add for it.
    if (path.empty()) return;
    const std::string spelled = Spelled(path);
    // Each '/' marks the end of a parent: "FILES/GAMES" adds "FILES" here and the whole path after
    // the loop.
    for (std::size_t cut = spelled.find('/'); cut != std::string::npos;
         cut = spelled.find('/', cut + 1))
      AddDirectory(spelled.substr(0, cut));
    AddDirectory(spelled);
  }
  // Puts a file, unless a directory is there already.
  void Put(const std::string& path, Bytes bytes) {
    // The parents come first, since every directory that holds an entry must be listed. Making
    // them can also turn a file of the same path into a directory.
    const auto cut = path.rfind('/');
    if (cut != std::string::npos) MakeDirectory(path.substr(0, cut));
    // Spelled gives the same answer both times because it remembers its choice. A file already at
    // the path is replaced, while a directory stays and the new bytes are dropped.
    if (!state.directories.contains(Spelled(path))) state.files[Spelled(path)] = std::move(bytes);
  }
  // A file in a directory, its name spelled exactly as given.
  void PutAsSpelled(const std::string& directory, const std::string& name, Bytes bytes) {
    MakeDirectory(directory);
    // Only the directory goes through Spelled. The name is neither changed nor remembered, so the
    // caller decides its case on disk.
    const std::string path = directory.empty() ? name : Spelled(directory) + "/" + name;
    if (!state.directories.contains(path)) state.files[path] = std::move(bytes);
  }

  // It is public because MakeCase also removes a file from it directly and moves it out at the
  // end.
  model::BoardState state;

 private:
  // Erasing the file first keeps a path from being both a file and a directory, which no disk
  // could hold. Adding a directory a second time changes nothing.
  void AddDirectory(const std::string& spelled) {
    state.files.erase(spelled);
    state.directories.insert(spelled);
  }

  Random& random_;
  bool mixedCase_;
  // The key is the whole path down to a component and the value is that component alone as spelled
  // on disk. The same name in two directories can therefore get two spellings.
  std::map<std::string, std::string> spellings_;
};

// Each byte costs one draw and keeps its lowest eight bits, so the size also decides where the
// generator stands for the choices that follow.
Bytes RandomBytes(Random& random, std::size_t size) {
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random.Next());
  return bytes;
}

// The argument is a copy, so the caller's whole record stays intact. The size should not exceed
// the record's, or resize would add zero bytes instead of cutting.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes Joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string WithDrive(std::string typed, char current) {
  for (char& c : typed)
    if (c == '@') c = current;
  return typed;
}

// The case depends on the seed and the index alone, which is what lets a failing one be run again
// by itself. Each choice takes draws in program order, so adding, removing or moving a draw
// changes the rest of the case.
Case MakeCase(std::uint64_t seed, std::uint64_t index) {
  // The factor keeps neighbouring seeds apart for the first million cases: seed 1, case 0 starts
  // where seed 0, case 1000003 does.
  Random random(seed * 1000003u + index);
  std::set<int> odd;
  // A quarter of the cases take this branch. Sixteen axes each become odd with a chance of 40
  // percent, about six in an average case; the other branch makes at most four odd.
  if (random.Chance(25)) {
    // Odd choices piled up on the run's checks, so that any two of them
    // meet in some case and their order shows.
    for (const Axis axis : {kMainConfig, kSystemPaths, kDataPath, kDatabasePath, kUserFile,
                            kSourcePlace, kSourceName, kSourceState, kSourceWord, kDatabaseConfig,
                            kDatabaseName, kFilePath, kDestination, kCatalogue, kShape, kExtras})
      if (random.Chance(40)) odd.insert(axis);
  } else {
    // The eleven entries are weights: two give no odd axis, four give one, three give two, and one
    // each gives three and four. The draw's bound must match the list's length. A repeated axis
    // does not enlarge the set, so the loop below draws again until the count is reached.
    const std::size_t count =
        std::vector<std::size_t>{0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 4}[random.Below(11)];
    while (odd.size() < count) odd.insert(static_cast<int>(random.Below(kAxes)));
  }
  const auto isOdd = [&](Axis axis) { return odd.contains(axis); };

  Case c;
  const auto tell = [&](const std::string& line) { c.story.push_back(line); };
  const DriveSetting& drives = DriveSettings()[isOdd(kDrives) ? 1 : 0];
  const char current = drives.current;
  tell("drives: " + drives.story);
  // An odd kExtras also lets names on disk fall into lower case while the records and the tail
  // name them as before, so lookups must ignore case to find them.
  BoardMaker maker(random, isOdd(kExtras));
  // "GONE" is mapped without being made, which gives a drive letter whose root does not exist.
  for (const auto& [letter, root] : drives.roots) {
    if (root != "GONE") maker.MakeDirectory(root);
    // The letter becomes an index, 'C' giving 2 and 'Q' 16. The root takes its disk spelling,
    // because the map holds host paths and the host may tell cases apart.
    c.drives.roots[static_cast<std::size_t>(letter - 'A')] =
        root.empty() ? root : maker.Spelled(root);
  }
  // These exist in every case, whatever the drives or odd choices are. Making one that a drive
  // root already made is harmless.
  maker.MakeDirectory("UP");
  maker.MakeDirectory("FILES/GAMES");
  maker.MakeDirectory("FILES/UTILS");

  // MAIN.CFG and SYSPATHS.CFG.
  const Bytes main = board::MainConfigRecord(
      random.Pick(std::vector<std::string>{"EST", "", "GMT+01:00", "CENTRALEURO1", "\xC4ST"}));
  const Typed dataPath =
      isOdd(kDataPath) ? random.Pick(kOddDataPaths) : random.Pick(kPlainDataPaths);
  const Typed databasePath =
      isOdd(kDatabasePath) ? random.Pick(kOddDatabasePaths) : random.Pick(kPlainDatabasePaths);
  const Bytes paths = board::SystemPathsRecord(WithDrive(dataPath.typed, current),
                                               WithDrive(databasePath.typed, current));
  using Variant = std::pair<std::string, std::optional<Bytes>>;
  // Writes one configuration file, whole or in an odd variant, and notes which in the story. A
  // variant without bytes means that the file is not written, unlike one with empty bytes, which
  // makes an empty file.
  const auto configFile = [&](const std::string& name, Axis axis, const Bytes& whole,
                              std::vector<Variant> odds) {
    // These random bytes are drawn even when the file stays whole, so only the pick itself
    // separates the draws of an odd case from those of a plain one.
    odds.push_back({"longer than one record", Joined({whole, RandomBytes(random, 30)})});
    const Variant variant = isOdd(axis) ? random.Pick(odds) : Variant{"whole", whole};
    tell(name + ": " + variant.first);
    if (variant.second) maker.Put(name, *variant.second);
  };
  configFile("MAIN.CFG", kMainConfig, main,
             {{"missing", {}},
              {"empty", Bytes{}},
              {"100 bytes", Cut(main, 100)},
              {"150 bytes", Cut(main, 150)}});
  // The twelve bytes from 143 to 154 are read from the whole record, even when a cut one was
  // written. The cut at 100 bytes ends before them and the one at 150 ends inside them. The zone
  // CENTRALEURO1 fills all twelve.
  tell("MAIN.CFG time zone: \"" + Shown(std::string(main.begin() + 143, main.begin() + 155)) +
       "\"");
  configFile("SYSPATHS.CFG", kSystemPaths, paths,
             {{"missing", {}},
              {"empty", Bytes{}},
              {"60 bytes", Cut(paths, 60)},
              {"200 bytes", Cut(paths, 200)}});
  tell("data path \"" + Shown(WithDrive(dataPath.typed, current)) + "\", database path \"" +
       Shown(WithDrive(databasePath.typed, current)) + "\"");
  // A path that leads nowhere falls back to the usual directory. The files then exist on the
  // board, but the configured path does not reach them.
  const std::string data = dataPath.directory.value_or("DATA");
  const std::string databases = databasePath.directory.value_or("DB");
  maker.MakeDirectory(data);
  maker.MakeDirectory(databases);
  // An empty directory means the board's root; joining it with '/' would give "/DBSEQ.DAT", which
  // is not relative to the root.
  const auto in = [](const std::string& directory, const std::string& name) {
    return directory.empty() ? name : directory + "/" + name;
  };

  // USERFILE.DAT in the data directory.
  const Bytes user = board::UserRecordBytes(
      random.Pick(std::vector<std::string>{"Ada Sysop", std::string(40, 'N'), "Bj\x94rn"}));
  {
    // The two-record file starts with the usual user, so the output shows which record the run
    // took the name from.
    std::vector<Variant> odds{{"missing", {}},
                              {"empty", Bytes{}},
                              {"10 bytes", Cut(user, 10)},
                              {"two records", Joined({user, board::UserRecordBytes("Second")})}};
    const Variant variant = isOdd(kUserFile) ? random.Pick(odds) : Variant{"whole", user};
    tell("USERFILE.DAT: " + variant.first);
    if (variant.second) maker.Put(in(data, "USERFILE.DAT"), *variant.second);
  }

  // The database's name, its records in DATABASE.CFG and its file path.
  const std::string database =
      isOdd(kDatabaseName) ? random.Pick(kOddDatabases) : random.Pick(kPlainDatabases);
  // This is a copy, because the drive setting's own odd paths are appended to it below.
  std::vector<Typed> filePaths = isOdd(kFilePath) ? kOddFilePaths : kPlainFilePaths;
  if (isOdd(kFilePath))
    filePaths.insert(filePaths.end(), drives.oddFilePaths.begin(), drives.oddFilePaths.end());
  const Typed filePath = random.Pick(filePaths);
  const std::string path = WithDrive(filePath.typed, current);
  std::string other = random.Pick(kOthers);
  const auto record = [](const std::string& name, const std::string& where) {
    return board::DatabaseConfigRecord(name, where);
  };
  {
    // The variants vary how many records there are, their order, how the name is stored and
    // whether the last record is complete. All of them are built before one is picked, but none
    // takes a draw.
    std::vector<Variant> odds{
        {"missing", {}},
        {"empty", Bytes{}},
        {"50 bytes", Cut(record(database, path), 50)},
        {"the name twice", Joined({record(database, path), record(database, "FILES\\UTILS")})},
        {"first with a blank path", Joined({record(database, "  "), record(database, path)})},
        {"only another", record(other, path)},
        {"in lower case", record(Lower(database), path)},
        {"padded with zero bytes",
         [&] {
           Bytes r = record(database, path);
           // The name takes the first eight bytes of the record. For GAMES, bytes 5 to 7 become
           // zero; a name of eight or more letters leaves the record as it is.
           for (std::size_t i = std::min<std::size_t>(database.size(), 8); i < 8; ++i) r[i] = 0;
           return r;
         }()},
        {"after a blank", record(" " + database, path)},
        {"in an incomplete tail", Joined({record(other, path), Cut(record(database, path), 100)})},
        {"after 600 others", [&] {
           // The wanted record comes last, so a search that stopped after some fixed number of
           // records would miss it.
           std::vector<Bytes> all(600, record(other, "FILES\\UTILS"));
           all.push_back(record(database, path));
           return Joined(all);
         }()}};
    // Half of the plain files hold other databases before and after the wanted one, so finding the
    // right record is tested without an odd choice as well.
    const Variant plain =
        random.Chance(50)
            ? Variant{"once", record(database, path)}
            : Variant{"among others", Joined({record(other, "FILES\\UTILS"), record(database, path),
                                              record(kOthers[0], "FILES")})};
    const Variant variant = isOdd(kDatabaseConfig) ? random.Pick(odds) : plain;
    tell("DATABASE.CFG: " + variant.first + ", database \"" + Shown(database) + "\", path \"" +
         Shown(path) + "\"");
    if (variant.second) maker.Put("DATABASE.CFG", *variant.second);
  }

  // The source: where it lies, its name and what is there.
  const std::string name =
      Upper(isOdd(kSourceName) ? random.Pick(kOddNames) : random.Pick(kPlainNames));
  std::vector<Typed> places = drives.plainSources;
  if (isOdd(kSourcePlace)) {
    places = drives.oddSources;
    places.insert(places.end(), kOddSources.begin(), kOddSources.end());
  }
  Typed place = random.Pick(places);
  // A source named through so many "." that the copy command comes near
  // the interpreter's limit.
  const bool longName = random.Chance(isOdd(kSourcePlace) ? 30 : 6);
  if (longName) {
    place = {"@:\\UP", "UP"};
    // The count runs from 40 to 51 and each round adds two characters. With five before and one
    // after, the directory part is 86 to 108 characters long, and the name follows it.
    for (std::size_t k = 40 + random.Below(12); k > 0; --k) place.typed += "\\.";
    place.typed += "\\";
  }
  const std::string sourceDirectory = place.directory.value_or("UP");
  // The tail names the file in upper case while one file in five lies on disk in lower case, so
  // the program has to find it regardless of case.
  const std::string diskName = random.Chance(20) ? Lower(name) : name;
  std::string source = WithDrive(place.typed, current) + name;
  {
    const std::vector<std::string> states{"a file", "empty", "a directory", "not there"};
    const std::string state = isOdd(kSourceState) ? random.Pick(states) : states[0];
    // The size is 1 to 3000 bytes and not 0, which keeps this state distinct from the empty file
    // below.
    if (state == "a file")
      maker.PutAsSpelled(sourceDirectory, diskName, RandomBytes(random, 1 + random.Below(3000)));
    if (state == "empty") maker.PutAsSpelled(sourceDirectory, diskName, {});
    if (state == "a directory") maker.MakeDirectory(in(sourceDirectory, diskName));
    tell("source: \"" + Shown(source) + "\", " + state + " at " +
         in(maker.Spelled(sourceDirectory), diskName));
  }
  // This source path goes through OLD.ZIP as if it were a directory. The file has to be there, so
  // that the path fails on a file and not on a missing name.
  if (place.typed == "UP\\OLD.ZIP\\") maker.Put("UP/OLD.ZIP", Bytes{1, 2, 3});
  // Only the typed name changes. The file made above stays on the board, and the word may or may
  // not lead to something that exists.
  if (isOdd(kSourceWord)) {
    source = WithDrive(random.Pick(kSourceWords), current);
    if (const auto at = source.find('%'); at != std::string::npos) source.replace(at, 1, database);
    tell("source named instead: \"" + Shown(source) + "\"");
  }

  // What the file directory holds under the file's name.
  {
    const std::vector<std::string> states{"nothing",
                                          "a file",
                                          "an empty file",
                                          "a file in lower case",
                                          "an empty file in lower case",
                                          "a directory"};
    // A long name meets a taken one often, so that the order of their two
    // checks shows.
    const std::string state =
        isOdd(kDestination) || (longName && random.Chance(50)) ? random.Pick(states) : states[0];
    // The disk spelling may differ from the typed name, so the check for a taken name must ignore
    // case too.
    const std::string spelled = state.ends_with("lower case") ? Lower(name) : name;
    // The prefix covers both spellings of a file with contents. When the source itself lies in
    // FILES/GAMES under the same spelling, these three bytes replace its contents.
    if (state.starts_with("a file"))
      maker.PutAsSpelled("FILES/GAMES", spelled, Bytes{'o', 'l', 'd'});
    if (state.starts_with("an empty")) maker.PutAsSpelled("FILES/GAMES", spelled, {});
    if (state == "a directory") maker.MakeDirectory("FILES/GAMES/" + spelled);
    tell("FILES/GAMES holds under its name: " + state);
  }

  // The upload number, the statistics and the database's two files.
  {
    // A number from 0 to 999, stored as the last one given. The odd cases cut its record short,
    // lengthen it, or use the largest value a signed 32-bit number holds, where adding one has no
    // room.
    std::int32_t last = static_cast<std::int32_t>(random.Below(1000));
    std::vector<Variant> sequences{{"none", {}}, {"4 bytes", board::SequenceRecord(last)}};
    std::vector<Variant> stats{{"none", {}}, {"84 bytes", RandomBytes(random, 84)}};
    // Both lists are replaced, so an odd case has neither a plain sequence file nor a plain
    // statistics file.
    if (isOdd(kCounters)) {
      sequences = {{"empty", Bytes{}},
                   {"2 bytes", Cut(board::SequenceRecord(last), 2)},
                   {"7 bytes", Joined({board::SequenceRecord(last), Bytes{9, 9, 9}})},
                   {"the largest number", board::SequenceRecord(0x7FFFFFFF)}};
      stats = {{"40 bytes", RandomBytes(random, 40)}, {"100 bytes", RandomBytes(random, 100)}};
    }
    // The two initializers run in the order written, so every compiler draws for the sequence
    // first. Two draws as arguments of one call would have no such fixed order.
    const Variant sequence = random.Pick(sequences), stat = random.Pick(stats);
    if (sequence.second) maker.Put(in(data, "DBSEQ.DAT"), *sequence.second);
    if (stat.second) maker.Put(in(data, "STATHIVE.DAT"), *stat.second);
    // An entry takes 582 bytes, so the plain file has 1,164. The odd file of 1,000 bytes holds one
    // whole entry and 418 bytes of a second.
    std::vector<Variant> catalogues{{"none", {}}, {"two entries", RandomBytes(random, 2 * 582)}};
    if (isOdd(kCatalogue))
      catalogues = {{"1,000 bytes", RandomBytes(random, 1000)},
                    {"a store alone", {}},
                    {"a directory", {}},
                    {"STATHIVE.DAT a directory", {}}};
    const Variant catalogue = random.Pick(catalogues);
    if (catalogue.second) maker.Put(in(databases, database + ".DAT"), *catalogue.second);
    // The name of the database's file is taken by a directory, so the run meets something there
    // that it cannot open as a file.
    if (catalogue.first == "a directory") maker.MakeDirectory(in(databases, database + ".DAT"));
    if (catalogue.first == "STATHIVE.DAT a directory") {
      maker.state.files.erase(maker.Spelled(in(data, "STATHIVE.DAT")));
      maker.MakeDirectory(in(data, "STATHIVE.DAT"));
    }
    // The .BIN file comes with every state but "none", so "a store alone" leaves it without its
    // .DAT. Its size is 0 to 499 bytes, which means it can be empty.
    if (catalogue.first != "none")
      maker.Put(in(databases, database + ".BIN"), RandomBytes(random, random.Below(500)));
    tell("DBSEQ.DAT: " + sequence.first + "; STATHIVE.DAT: " + stat.first + "; " + database +
         ".DAT: " + catalogue.first);
  }
  if (isOdd(kExtras) || isOdd(kSourceWord)) {
    // Several of these are what the source words lead to, as UP/OLD.ZIP is for
    // "UP\GAME.ZIP\..\OLD.ZIP". Each is put with an even chance, so a word meets both a present
    // and a missing file.
    for (const char* extra : {"LPT1", "GAME.ZIP", "DATA/OTHER.ZIP", "DATA/TOOLONGNAME.ZIP",
                              "UP/OLD.ZIP", "DB/UTILS.DAT"})
      if (random.Chance(50)) maker.Put(extra, Bytes{'x', 'y'});
    tell("some names in lower case on disk, and a few more files");
  }

  // The command tail.
  const std::string option = isOdd(kOption) ? random.Pick(kOddOptions) : random.Pick(kPlainOptions);
  // Each of the two gaps, before and after the database name, decides for itself whether to use
  // one of these or a single blank, so one gap may be odd while the other is plain.
  const std::vector<std::string> separators{"   ", "\t", " \t ", "  "};
  const std::string first = isOdd(kSeparators) && random.Chance(50) ? random.Pick(separators) : " ";
  const std::string second =
      isOdd(kSeparators) && random.Chance(50) ? random.Pick(separators) : " ";
  const std::string description =
      isOdd(kDescription) ? random.Pick(kOddDescriptions) : random.Pick(kPlainDescriptions);
  std::string typedDatabase = database;
  // With an empty description the second separator is dropped half of the time, so the tail ends
  // either right after the database name or with blanks behind it.
  std::string tail = option + source + first + typedDatabase +
                     (description.empty() && random.Chance(50) ? "" : second + description);
  std::string shape = "plain";
  if (isOdd(kShape)) {
    const std::vector<std::string> shapes{"empty",
                                          "blanks",
                                          "the file alone",
                                          "the file and a blank",
                                          "the option alone",
                                          "the option and the file",
                                          "a CR first",
                                          "an option after the file",
                                          "a NUL inside",
                                          "a CR inside",
                                          "a CR at the end",
                                          "CR LF at the end",
                                          "a NUL and more at the end",
                                          "blanks first",
                                          "a tab first",
                                          "the database missing, a blank after the file",
                                          "a wildcard alone",
                                          "a wildcard and blanks"};
    // One shape is chosen and at most one branch group below acts on it. Some replace the tail and
    // others change the one already built, so odd options and descriptions can still show through.
    shape = random.Pick(shapes);
    if (shape == "empty") tail = "";
    if (shape == "blanks") tail = "    ";
    if (shape == "the file alone") tail = option + source;
    if (shape == "the file and a blank") tail = option + source + " ";
    if (shape == "the option alone")
      tail = random.Pick(std::vector<std::string>{"/M", "/C", "/m  "});
    if (shape == "the option and the file") tail = "/M " + source;
    if (shape == "a CR first") tail = "\r" + tail;
    if (shape == "an option after the file")
      tail = source + " /M " + typedDatabase + " " + description;
    // The position runs from 0 to the tail's length, both included, so the byte can fall before
    // the first character, inside any word or after the last one.
    if (shape == "a NUL inside" || shape == "a CR inside")
      tail.insert(random.Below(tail.size() + 1), 1, shape == "a NUL inside" ? '\0' : '\r');
    if (shape == "a CR at the end") tail += "\r";
    if (shape == "CR LF at the end") tail += "\r\nMORE WORDS";
    // The length is given because the text starts with a NUL, where a plain conversion would stop
    // at once. The ten bytes are the NUL, a blank, "AND", a blank and "MORE".
    if (shape == "a NUL and more at the end") tail += std::string("\0 AND MORE", 10);
    if (shape == "blanks first") tail = "   " + tail;
    if (shape == "a tab first") tail = "\t" + tail;
    if (shape == "the database missing, a blank after the file") tail = option + source + "   \t";
    if (shape.starts_with("a wildcard"))
      tail = option + random.Pick(std::vector<std::string>{"UP\\*.ZIP", "GAM?.ZIP", "*", "?"}) +
             (shape == "a wildcard alone" ? "" : "   ");
  }
  // This comes after the shape, so options, drive letters, names and descriptions are all lowered
  // together, whichever shape was chosen.
  if (random.Chance(15)) tail = Lower(tail);
  // The two questions are answered, not read as an upload.
  if (tail == "--help" || tail == "--version") tail += " ";
  c.tail = tail;
  tell("tail shape: " + shape);

  c.clock = isOdd(kClock) ? random.Pick(kOddClocks) : model::Clock{2026, 12, 23, 10, 30, 15, 25};
  tell("clock: " + std::to_string(c.clock.year) + "-" + std::to_string(c.clock.month) + "-" +
       std::to_string(c.clock.day) + " " + std::to_string(c.clock.hour) + ":" +
       std::to_string(c.clock.minute) + ":" + std::to_string(c.clock.second) + "." +
       std::to_string(c.clock.hundredths));
  // The board is moved out last; the maker's state must not be used after this.
  c.board = std::move(maker.state);
  return c;
}

// --- Running the program -----------------------------------------------------

void WriteBoard(const fs::path& root, const model::BoardState& state) {
  // The directories come first because the files are written into them. One that exists already,
  // as the parent of an earlier one, is no error.
  for (const std::string& directory : state.directories) fs::create_directories(root / directory);
  for (const auto& [path, bytes] : state.files) board::WriteBytes(root / path, bytes);
}

model::BoardState ReadBoard(const fs::path& root) {
  model::BoardState state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The generic form joins components with '/' on every platform, which is how BoardState spells
    // its paths. The disk's case is kept, so a wrongly cased file counts as a difference.
    const std::string path = fs::relative(entry.path(), root).generic_string();
    // Directories are recorded even when empty, so one that the run makes or removes shows up
    // although no file changed.
    if (entry.is_directory())
      state.directories.insert(path);
    else
      state.files[path] = board::ReadBytes(entry.path());
  }
  return state;
}

struct Observed {
  std::string output;
  Outcome outcome;
  model::BoardState after;
};

Observed RunProgram(const Case& c) {
  // The directory must outlive the run and the reading of the board; both happen before this
  // function returns.
  testing::TempDir directory;
  // The system's temporary directory may itself be reached through a link. The canonical path has
  // none, as the model's board requires.
  const fs::path root = fs::canonical(directory.path());
  WriteBoard(root, c.board);
  HostOptions options;
  // A letter without a root is left out of the options. The board's own drive has "" here, which
  // names the root itself, and "GONE" gives a path that is not on disk.
  for (std::size_t d = 0; d < c.drives.roots.size(); ++d)
    if (c.drives.roots[d]) options.driveRoots[d] = (root / *c.drives.roots[d]).string();
  testing::TestHost host(root, options);
  // The clock has to be set before the run; the model is given the same readings.
  host.clock = LocalTime{c.clock.year,   c.clock.month,  c.clock.day,       c.clock.hour,
                         c.clock.minute, c.clock.second, c.clock.hundredths};
  const Outcome outcome = RunUpload(host, c.tail);
  return Observed{host.console, outcome, ReadBoard(root)};
}

// The output with a failure report's address as the model writes it.
std::string WithoutAddress(std::string output) {
  static constexpr std::string_view kAt = " in module QUILLET  at address ";
  // Output without this text is returned unchanged, which covers every run that printed no failure
  // report.
  const auto at = output.find(kAt);
  if (at == std::string::npos) return output;
  const std::size_t from = at + kAt.size();
  // The length is checked before the byte is read, and only digits and upper-case letters pass.
  // The cast is needed because the character tests are undefined for negative values.
  const auto hex = [&](std::size_t i) {
    return i < output.size() && std::isxdigit(static_cast<unsigned char>(output[i])) &&
           !std::islower(static_cast<unsigned char>(output[i]));
  };
  // The length test comes first, so that reading the colon stays within the text. For "12AB:0F3C"
  // the colon is at offset 4 and the digits are at 0 to 3 and 5 to 8.
  bool address = from + 9 <= output.size() && output[from + 4] == ':';
  for (std::size_t i = 0; i < 9 && address; ++i) address = i == 4 || hex(from + i);
  // Nine characters give way to nine. An address in any other form is left alone and so shows as a
  // difference from the model, which keeps its form under test.
  if (address) output.replace(from, 9, model::kAnyAddress);
  return output;
}

std::string EndingName(Ending ending) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when Ending gains one. A value outside the four becomes "?".
  switch (ending) {
    case Ending::kDone:
      return "done";
    case Ending::kAnswered:
      return "answered";
    case Ending::kRefused:
      return "refused";
    case Ending::kFailed:
      return "failed";
  }
  return "?";
}

std::string OutcomeText(const Outcome& outcome) {
  return EndingName(outcome.ending) + ", exit code " + std::to_string(outcome.exitCode);
}

// What the board's files differ in, one line each.
std::string BoardDifferences(const model::BoardState& expected, const model::BoardState& actual) {
  std::ostringstream out;
  // Paths are compared exactly. A file whose case changed is reported twice, once as not kept and
  // once, in the next loop, as left by the program.
  for (const auto& [path, bytes] : expected.files) {
    const auto found = actual.files.find(path);
    if (found == actual.files.end()) {
      out << "    " << Shown(path) << ": the model keeps it (" << bytes.size()
          << " bytes), the program does not\n";
    } else if (found->second != bytes) {
      // The count stops at the first unlike byte or at the end of the shorter file. If "old" grew
      // to five bytes with the same start, it reports byte 3, counted from 0.
      std::size_t at = 0;
      while (at < bytes.size() && at < found->second.size() && bytes[at] == found->second[at]) ++at;
      out << "    " << Shown(path) << ": " << bytes.size() << " bytes by the model, "
          << found->second.size() << " by the program, first unlike at byte " << at << "\n";
    }
  }
  for (const auto& [path, bytes] : actual.files)
    if (!expected.files.contains(path))
      out << "    " << Shown(path) << ": the program leaves it (" << bytes.size()
          << " bytes), the model does not\n";
  for (const std::string& directory : expected.directories)
    if (!actual.directories.contains(directory))
      out << "    directory " << Shown(directory) << " is gone\n";
  for (const std::string& directory : actual.directories)
    if (!expected.directories.contains(directory))
      out << "    directory " << Shown(directory) << " appeared\n";
  return out.str();
}

std::string BoardListing(const model::BoardState& board) {
  std::ostringstream out;
  for (const std::string& directory : board.directories) out << "    " << Shown(directory) << "/\n";
  for (const auto& [path, bytes] : board.files)
    out << "    " << Shown(path) << " (" << bytes.size() << " bytes)\n";
  return out.str();
}

// Empty when the program did as the model says; else what differs.
std::string Differences(const model::Prediction& predicted, const Observed& observed) {
  std::ostringstream out;
  const std::string output = WithoutAddress(observed.output);
  if (output != predicted.output) {
    // The banner both begin with is not shown.
    const std::string banner = testing::Banner();
    // The banner is left out only when both outputs begin with it. If either lacks it, both are
    // shown from the start, so a wrong banner is not hidden.
    const bool bannered = output.starts_with(banner) && predicted.output.starts_with(banner);
    const std::size_t from = bannered ? banner.size() : 0;
    out << "  output" << (bannered ? " after the banner" : "") << " by the model:   \""
        << Shown(predicted.output.substr(from)) << "\"\n"
        << "  output" << (bannered ? " after the banner" : "") << " by the program: \""
        << Shown(output.substr(from)) << "\"\n";
  }
  // The ending and the exit code are compared separately, so a run that has the right code but
  // ended in the wrong way still differs.
  if (observed.outcome.ending != predicted.outcome.ending ||
      observed.outcome.exitCode != predicted.outcome.exitCode)
    out << "  outcome by the model: " << OutcomeText(predicted.outcome)
        << "; by the program: " << OutcomeText(observed.outcome) << "\n";
  if (observed.after != predicted.after)
    out << "  the board afterwards:\n" << BoardDifferences(predicted.after, observed.after);
  return out.str();
}

// What a run ended with, to count the cases by.
std::string EndOf(const model::Prediction& predicted) {
  // The names made here must match those listed at the end of the test, where the failures appear
  // as "error 5" and so on.
  if (predicted.outcome.ending == Ending::kFailed)
    return "error " + std::to_string(predicted.outcome.exitCode);
  // An output shorter than the banner makes substr throw, and the test then reports the case as
  // one that could not be run.
  std::string output = predicted.output.substr(testing::Banner().size());
  if (output.starts_with("You must specify")) return "usage";
  // The file's name differs from case to case; one fixed text gathers them all under a single
  // count.
  if (output.starts_with("Error - File: ")) return "Error - File: ..., not found.";
  // The first line names the ending. Without a CR, find returns npos and the whole rest is taken.
  return output.substr(0, output.find('\r'));
}

std::optional<std::uint64_t> Setting(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so clearing it brings the default back.
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Text that does not start with a number makes this throw. The test reads its settings before
  // its try block, so such a value ends the test instead of counting as a failed case.
  return std::stoull(value);
}

constexpr std::uint64_t kSeed = 20261223;
// The check of endings at the close of the test also uses this count: a run of fewer cases skips
// it.
constexpr std::uint64_t kCases = 3000;

TEST(CommandModel, EveryRunEndsAsTheModelSays) {
  const std::uint64_t seed = Setting("QUILLET_MODEL_SEED").value_or(kSeed);
  const std::uint64_t cases = Setting("QUILLET_MODEL_CASES").value_or(kCases);
  const std::optional<std::uint64_t> only = Setting("QUILLET_MODEL_CASE");
  std::map<std::string, int> ends;
  int failures = 0;
  // With a single case chosen, the loop starts at it and ends right after it, and the number of
  // cases does not limit it.
  for (std::uint64_t i = only.value_or(0); i < (only ? *only + 1 : cases); ++i) {
    const Case c = MakeCase(seed, i);
    std::string wrong;
    // An exception from the model or the program fails this case alone, and the remaining cases
    // still run.
    try {
      const model::Prediction predicted = model::Predict(c.tail, c.board, c.drives, c.clock);
      const Observed observed = RunProgram(c);
      // The model's ending is counted, not the program's, so the totals describe what the
      // generator made even when the program goes wrong.
      ++ends[EndOf(predicted)];
      wrong = Differences(predicted, observed);
    } catch (const std::exception& e) {
      wrong = std::string("  the case could not be run: ") + e.what() + "\n";
    }
    if (wrong.empty()) continue;
    // All failures are counted but only the first five are reported in full, which keeps the
    // output readable when one fault breaks many cases.
    if (++failures > 5) continue;
    std::ostringstream report;
    report << "case " << i << " of seed " << seed << " (QUILLET_MODEL_SEED=" << seed
           << " QUILLET_MODEL_CASE=" << i << " runs it alone)\n"
           << "  tail: \"" << Shown(c.tail) << "\"\n";
    for (const std::string& line : c.story) report << "  " << line << "\n";
    report << "  the board before:\n" << BoardListing(c.board) << wrong;
    ADD_FAILURE() << report.str();
  }
  EXPECT_EQ(failures, 0) << "cases unlike the model, of " << cases << " from seed " << seed;
  std::cout << "[ model    ] " << (only ? 1 : cases) << " cases from seed " << seed << ":";
  for (const auto& [end, count] : ends) std::cout << " " << count << " " << Shown(end) << ";";
  std::cout << "\n";

  // The default cases meet every check of the run, so that none of them
  // goes untested by a generator that has drifted.
  if (only || cases < kCases) return;
  // Each ending must come up at least five times. Indexing the map adds a count of 0 for an ending
  // that did not occur, so that one fails the check by name. The check also holds for other seeds
  // and longer runs, so a change to the generator's chances has to leave room for it.
  for (const char* end :
       {"Done!", "usage", "Filenames cannot contain * or ?", "Error - MAIN.CFG is missing.",
        "Error - SYSPATHS.CFG is missing.", "Error - USERFILE.DAT is missing.",
        "Error - File: ..., not found.", "Error - DATABASE.CFG is missing.",
        "Error - Specified Database is not configured in Setwright.",
        "Error - Database has no path configured.", "Error - Specified filename already exists.",
        "error 5", "error 64", "error 68", "error 75", "error 76"})
    EXPECT_GE(ends[end], 5) << end;
}

}  // namespace
}  // namespace quillet
