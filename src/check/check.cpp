#include "check/check.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "describe/description.h"
#include "describe/description_text.h"
#include "platform/ascii.h"
#include "platform/dos_name.h"
#include "platform/dos_error.h"
#include "platform/file_listing.h"
#include "platform/host_factory.h"
#include "platform/progress_line.h"
#include "platform/settings_file.h"
#include "platform/temporary_file.h"
#include "support/file_base.h"
#include "support/name_index.h"
#include "support/record_file.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "support/tool_arguments.h"
#include "upload/adopt.h"
#include "upload/catalogue.h"
#include "upload/configuration.h"
#include "upload/diagnostics.h"
#include "upload/network_mount.h"
#include "upload/version.h"

namespace quillet {
namespace {

constexpr std::string_view kProgram = "quillet-check";

constexpr std::string_view kUsage =
    "Usage: quillet-check [--board DIR] [--content] [--repair [--settle SECONDS]] [DATABASE]...\n";

// The 600 in this text repeats the default of CheckOptions::settleSeconds by hand, and the exit
// statuses repeat what RunCheck and Checker::Run return, so a change there has to be made here
// too.
constexpr std::string_view kHelpText =
    "Holds the board's file databases (every one when none is named) against\n"
    "the disk and reports, one line each: entries whose file is missing or of\n"
    "another length, files no entry names, names catalogued twice, entries whose\n"
    "text is not a whole text of the store, upload numbers used twice or beyond\n"
    "DBSEQ.DAT, a catalogue that ends in part of an entry; and, as notes, text at\n"
    "the store's end that no entry names.\n"
    "\n"
    "  --board DIR   the board's main directory (default: the current one)\n"
    "  --content     also report files with the same bytes under other names\n"
    "  --repair      advance DBSEQ.DAT to the highest upload number in use, and\n"
    "                catalogue in place the files no entry names that are DOS names\n"
    "  --settle SECONDS  with --repair, only files unchanged this long (600)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 nothing found; 1 something found; 2 the command line or the\n"
    "board is wrong, or a file could not be read. See quillet-check(1).\n";

// Puts the program's name in front and the line feed behind, so callers pass bare text. Messages
// built by diagnostics:: go through WithoutProgramName first, so that the line names the program
// once.
void Complain(Host& host, std::string_view line) {
  host.WriteError(std::string(kProgram) + ": " + std::string(line) + "\n");
}

// The defaults stand for words not given: an empty `board` leaves the host's working directory as
// the caller set it, and an empty `databases` means the whole board.
struct CheckOptions {
  std::string board;
  bool content = false;
  bool repair = false;
  std::int64_t settleSeconds = 600;  // an orphan younger may be an upload in progress
  std::vector<std::string> databases;
};

enum class Parsed { kRun, kAskedForHelp, kAskedForVersion, kWrong };

// Fills `options` as it reads and stops at the first --help, --version or error: words after that
// are not looked at, while earlier ones have already taken effect. `why` is set only together with
// kWrong. A later --board or --settle replaces an earlier one, while database names add up.
Parsed Parse(const std::vector<std::string>& args, CheckOptions& options, std::string& why) {
  bool operands = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A lone "-" counts as a database name, and so does a word with a leading dash once "--" has
    // been seen: "-- -OLD" names the database "-OLD".
    if (operands || !word.starts_with("-") || word == "-") {
      options.databases.push_back(word);
      continue;
    }
    // Starts false for each word. It separates an option that lacks its value from an unknown
    // word, which decides the message in the last branch.
    bool missing = false;
    if (word == "--") operands = true;
    else if (word == "--help") return Parsed::kAskedForHelp;
    else if (word == "--version") return Parsed::kAskedForVersion;
    else if (word == "--content") options.content = true;
    else if (word == "--repair") options.repair = true;
    else if (const auto board = OptionValue(args, i, "--board", missing)) options.board = *board;
    else if (const auto settle = OptionValue(args, i, "--settle", missing)) {
      // The upper limit keeps the settle test in AdoptOrphans within 64 bits: 999,999,999 seconds
      // times 1,000,000,000 is just under 10^18 nanoseconds, and a signed 64-bit number holds
      // about 9.2 * 10^18.
      if (!ReadSeconds(*settle, std::int64_t{999'999'999}, options.settleSeconds)) {
        why = "--settle takes a number of seconds, not " + *settle;
        return Parsed::kWrong;
      }
    }
    else {
      why = missing ? word + " needs a value" : "unknown option " + word;
      return Parsed::kWrong;
    }
  }
  return Parsed::kRun;
}

// What a finding is, in the order a database's findings are listed.
enum class Kind {
  // A new kind needs two decisions elsewhere: whether time can clear it, since Recheck's default
  // branch keeps what it doesn't name, and which group Report sorts it into, since kinds not named
  // there land among the entry findings.
  kTornTail,
  kTextNotPositive,
  kTextOutsideStore,
  kTextNotEnded,
  kMissingFile,
  kWrongSize,
  kCataloguedTwice,
  kCataloguedInBoth,
  kNumberTwice,
  kNumberAboveSequence,
  kOrphan,
  kSameBytes,
  kUnnamedText,  // a note, not a fault
};

// An aggregate that the Check methods fill by position, so the order of the members is part of how
// they are used. `line` is composed when the finding is made; the members after it carry what
// Recheck and AdoptOrphans need to look again without parsing that text.
struct Finding {
  Kind kind;
  std::size_t database;    // index into the board's databases
  std::uint64_t entry;     // 1-based record number; 0: none
  std::string name;        // the file's name as catalogued or listed
  std::string line;        // what the sysop reads, without the database
  // What the recheck looks at.
  std::string file = {};   // the DOS name of the file
  std::uint64_t size = 0;  // the length the finding saw
  std::string otherFile = {};  // kSameBytes: the file it equals
  // Has a second use: for kUnnamedText it holds the last store byte that an entry's text reaches,
  // while `size` holds the store's length.
  std::uint64_t otherSize = 0;
  std::int32_t number = 0;
};

// What the check reads of a catalogue entry: its name and its numbers,
// each field read from the record as the entry's layout places it.
struct CheckedEntry {
  std::string fileName;  // as stored, with its padding
  std::int32_t fileSize = 0;
  std::int32_t sequenceNumber = 0;
  std::int32_t descriptionOffset = 0;
  std::int32_t descriptionLength = 0;

  // The values stand in the order of the members above. The name is copied into a string, so the
  // record's bytes need to live only for the call; the loops in Read and Recheck can reuse or drop
  // their buffers.
  static CheckedEntry Of(std::span<const std::uint8_t> record) {
    return {std::string(FieldView(record, FileEntry::kFileName)),
            GetInt32(record, FileEntry::kFileSize), GetInt32(record, FileEntry::kSequenceNumber),
            GetInt32(record, FileEntry::kDescriptionOffset),
            GetInt32(record, FileEntry::kDescriptionLength)};
  }
};

// One database of the board, as the check noted and read it.
struct Database {
  DatabaseConfig config;
  std::string name;
  std::string directory;     // the file directory's DOS name
  // Two databases share a directory exactly when these keys are equal. The listing in Read, the
  // name groups, the orphan search and Recheck all compare this key and not `directory`, which can
  // spell one place in several ways.
  std::string directoryKey;  // what tells two directories apart: the host path
  bool chosen = false;
  std::uint64_t catalogueLength = 0;
  std::uint64_t storeLength = 0;
  std::vector<CheckedEntry> entries;
  std::vector<std::string> keys;  // each entry's file name, upper-cased, as names are matched
  // When filled, it runs in step with `entries`. It stays empty for a database without a file
  // directory, and for one not chosen whose directory no chosen database uses, so index it only
  // where a directory is known to have been read.
  std::vector<std::uint32_t> fileOf;  // each entry's file in its directory's files; kNoFile: none
};

// The highest 32-bit value, 4,294,967,295, which therefore can't serve as an index: positions in a
// directory's files are cast to 32 bits in Read and have to stay below it.
inline constexpr std::uint32_t kNoFile = ~std::uint32_t{0};

struct ListedFile {
  std::string name;
  std::uint64_t size = 0;
};

// A file directory's regular files, one for each upper-cased name.
struct DirectoryFiles {
  // Moved, never copied: the index points into the keys it holds.
  DirectoryFiles() = default;
  // Moving a vector hands over its buffer, so the key strings keep their addresses and byKey stays
  // valid. A copy would hold new strings while its index still pointed at the old ones.
  DirectoryFiles(DirectoryFiles&&) = default;
  DirectoryFiles& operator=(DirectoryFiles&&) = default;
  DirectoryFiles(const DirectoryFiles&) = delete;
  DirectoryFiles& operator=(const DirectoryFiles&) = delete;

  std::vector<ListedFile> files;
  std::vector<std::string> keys;  // each file's name, upper-cased
  NameIndex byKey{0};             // key: index into files
};

// Gives the name as it is shown and matched: padding trimmed, and cut at the first zero byte.
// Where there is no zero byte, find returns npos, the greatest size_t, and min leaves the text
// whole.
std::string Printed(std::string_view field) {
  std::string text = TrimText(field);
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

// The form in which names are compared: "readme.txt" with its padding and "README.TXT" both give
// "README.TXT". Keys of listed files are upper-cased in Read without the trimming, as a listing
// has no padding.
std::string Key(std::string_view name) { return ascii::UpperCased(Printed(name)); }

// Adds a backslash unless the directory already ends in a separator or a drive colon: "C:\FILES"
// and "A.ZIP" give "C:\FILES\A.ZIP", while "C:" gives "C:A.ZIP", as a backslash there would name
// the root instead of the drive's current directory.
std::string InDirectory(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  const char last = directory.back();
  return directory + (last == '\\' || last == '/' || last == ':' ? "" : "\\") + std::string(name);
}

// A file or path that isn't there counts as empty, so a database without a catalogue or store is
// checked like one with nothing in it. Other errors are raised, since a length of 0 would then
// turn a failed look into false findings.
std::uint64_t LengthOr0(Host& host, const std::string& name) {
  const auto status = host.Identify(name);
  if (!status) {
    if (status.error().number == dos_error::kFileNotFound ||
        status.error().number == dos_error::kPathNotFound)
      return 0;
    Raise(status.error());
  }
  return status->size;
}

// Gives no number when the file can't be read or is empty. Callers treat that as 0 for comparing,
// but Report's line for a number above the sequence says "(none)".
std::optional<std::int32_t> ReadSequence(Host& host, const SystemPaths& paths) {
  auto bytes = ReadWholeFile(host, paths.SequenceFile(), UploadSequence::kLength);
  if (!bytes || bytes->empty()) return std::nullopt;
  bytes->resize(UploadSequence::kLength, '\0');  // a short record reads as zero bytes past its end
  return GetInt32(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
                  UploadSequence::kLastNumber);
}

// Whether the lock is held; says so on standard error where it cannot be.
std::unique_ptr<BoardLock> TakeLock(Host& host, const SystemPaths& paths) {
  // A check takes the lock twice over a long read: uploads waiting for it
  // go first.
  auto lock = Check(host.LockBoard(paths.DataDirectory(), LockTurn::kAfterWaiters));
  // The lock object is returned whether or not it is held, and the caller goes on in both cases;
  // the diagnostic is the one sign of the difference. Note and Recheck keep the object until they
  // return.
  if (!lock->held()) {
    Complain(host, diagnostics::WithoutProgramName(diagnostics::NotLocked(lock->whyNotHeld())));
  }
  return lock;
}

class Checker {
 public:
  Checker(Host& host, const CheckOptions& options, ProgressLine& progress)
      : host_(host), options_(options), progress_(progress) {}

  int Run() {
    const BoardBase board = ReadBoardBase(host_);
    paths_ = board.paths;
    // A repair writes the board: refused, as an upload is, where the lock
    // would keep out only this machine's runs.
    if (options_.repair) {
      if (const std::string why = WhyLockStaysHere(host_, paths_.DataDirectory()); !why.empty()) {
        Complain(host_, why);
        return kCheckUsage;
      }
    }
    const std::vector<DatabaseConfig> all = ChosenDatabases(board, {});
    const std::vector<DatabaseConfig> chosen = ChosenDatabases(board, options_.databases);
    for (const DatabaseConfig& config : chosen) Add(config, true);
    for (const DatabaseConfig& config : all) Add(config, false);

    Note();
    Read();
    Find();
    std::size_t repaired = Recheck();
    if (options_.repair) repaired += AdoptOrphans();
    Report(repaired);
    return std::any_of(findings_.begin(), findings_.end(),
                       [](const Finding& f) { return f.kind != Kind::kUnnamedText; })
               ? kCheckFound
               : kCheckClean;
  }

 private:
  void Add(const DatabaseConfig& config, bool chosen) {
    // A database already known is left as it is. As Run adds the chosen ones first, the second
    // pass can't turn a chosen database into one that isn't, and a name given twice on the command
    // line counts once.
    const std::string name = DatabaseNameOf(config);
    for (const Database& known : databases_)
      if (ascii::EqualsIgnoringCase(known.name, name)) return;
    Database& database = databases_.emplace_back();
    database.config = config;
    database.name = name;
    database.directory = config.FileDirectory();
    // The host path makes different DOS spellings of one directory equal. Where the host gives no
    // path, the upper-cased DOS name stands in, so "c:\files" and "C:\FILES" still meet.
    const std::string path = database.directory.empty() ? "" : host_.HostPathOf(database.directory);
    database.directoryKey = path.empty() ? ascii::UpperCased(database.directory) : path;
    database.chosen = chosen;
  }

  // Under the lock: each catalogue's length, then each store's, then the
  // upload number, in the order an upload writes them backwards, so that
  // every entry noted has its text and its number.
  void Note() {
    const auto lock = TakeLock(host_, paths_);
    for (Database& database : databases_)
      database.catalogueLength = LengthOr0(host_, paths_.CatalogueOf(database.name));
    for (Database& database : databases_)
      database.storeLength = LengthOr0(host_, paths_.StoreOf(database.name));
    sequence_ = ReadSequence(host_, paths_);
  }

  // Without the lock: the entries up to the lengths noted, and the file
  // directories.
  void Read() {
    for (Database& database : databases_) {
      progress_.Show("reading " + database.name);
      // Less than one record means no whole entry; `entries` and `keys` stay empty, and the bytes
      // that are there are left to the torn tail test in CheckTexts.
      if (database.catalogueLength < FileEntry::kLength) continue;
      const auto catalogue = ReadOnlyFile::OpenIfThere(host_, paths_.CatalogueOf(database.name));
      // Whole records only: the division drops a part of an entry at the end.
      const auto count = static_cast<std::size_t>(database.catalogueLength / FileEntry::kLength);
      database.entries.reserve(count);
      database.keys.reserve(count);
      if (catalogue)
        ForEachEntryRecord(*catalogue, database.catalogueLength, [&](std::span<const std::uint8_t> record) {
          database.entries.push_back(CheckedEntry::Of(record));
          // Pushed together with the entry, so that keys[i] belongs to entries[i]; CheckNames and
          // the file lookup below rely on it.
          database.keys.push_back(Key(database.entries.back().fileName));
        });
      // Counts the chosen databases alone, as the progress line and the summary speak of what was
      // asked for.
      entryCount_ += database.chosen ? database.entries.size() : 0;
    }
    for (const Database& database : databases_) {
      if (!database.chosen || database.directory.empty() ||
          directories_.contains(database.directoryKey))
        continue;
      // Made before the listing is tried, so a directory that can't be listed still has an (empty)
      // set of files. The lookups further down then find it, and unlisted_ remembers why it is
      // empty.
      DirectoryFiles& files = directories_[database.directoryKey];
      auto listed = ListWithLengths(host_, database.directory);
      if (!listed) {
        // The entries of such a directory are all reported missing by CheckFiles. Recheck then
        // asks for each file by name and drops the finding where the file answers.
        unlisted_.insert(database.directoryKey);
        continue;
      }
      files.files.reserve(listed->size());
      files.keys.reserve(listed->size());
      for (DirectoryEntry& entry : *listed) {
        if (entry.kind != EntryKind::kFile) continue;
        files.files.push_back(ListedFile{std::move(entry.name), entry.size});
        files.keys.push_back(ascii::UpperCased(files.files.back().name));
      }
      // Of names that differ only in case, the last listed stands for them.
      files.byKey = NameIndex(files.keys.size());
      // Marks the files that a later one of the same key replaces. With "a.txt", "A.TXT" and
      // "b.txt", the second insert finds the key taken, marks index 0 and points the key at index
      // 1; the files kept are "A.TXT" and "b.txt".
      std::vector<bool> shadowed(files.keys.size(), false);
      for (std::size_t i = 0; i < files.keys.size(); ++i) {
        const auto [at, added] = files.byKey.Insert(files.keys[i], i);
        if (!added) {
          shadowed[*at] = true;
          *at = i;
        }
      }
      if (std::find(shadowed.begin(), shadowed.end(), true) != shadowed.end()) {
        // Rebuilds the set without the marked files. Moving the strings one by one changes their
        // addresses and their positions, so the index is made anew, and only once kept.keys has
        // stopped growing.
        DirectoryFiles kept;
        for (std::size_t i = 0; i < files.files.size(); ++i) {
          if (shadowed[i]) continue;
          kept.files.push_back(std::move(files.files[i]));
          kept.keys.push_back(std::move(files.keys[i]));
        }
        kept.byKey = NameIndex(kept.keys.size());
        for (std::size_t i = 0; i < kept.keys.size(); ++i) kept.byKey.Insert(kept.keys[i], i);
        files = std::move(kept);
      }
      // Counted after the doubles are gone, and once for each directory however many databases
      // share it.
      fileCount_ += files.files.size();
    }
    // Each entry's file, looked up once for every finding that needs it.
    for (Database& database : databases_) {
      // Directories of databases not chosen are here only if a chosen one shares them. Filling
      // fileOf for those too lets CheckOrphans see files that another database names.
      const auto files = directories_.find(database.directoryKey);
      if (database.directory.empty() || files == directories_.end()) continue;
      database.fileOf.reserve(database.keys.size());
      for (const std::string& key : database.keys) {
        const std::uint64_t* at = files->second.byKey.Find(key);
        database.fileOf.push_back(at ? static_cast<std::uint32_t>(*at) : kNoFile);
      }
    }
  }

  void Found(Finding finding) { findings_.push_back(std::move(finding)); }

  void Find() {
    // The steps only add to findings_ and read what Read left behind. CheckNumbers also gathers
    // highest_, which the repair in Recheck needs, so it can't be made optional.
    CheckTexts();
    CheckFiles();
    CheckNames();
    CheckNumbers();
    CheckOrphans();
    if (options_.content) CheckContent();
  }

  // How much of a file one read takes.
  static constexpr std::size_t kBlock = 256 << 10;

  static std::string EntryName(std::uint64_t n) { return "entry " + std::to_string(n); }
  static std::string Where(const CheckedEntry& entry) {
    return "offset " + std::to_string(entry.descriptionOffset) + ", length " +
           std::to_string(entry.descriptionLength);
  }

  void CheckTexts() {
    std::size_t done = 0;
    for (std::size_t d = 0; d < databases_.size(); ++d) {
      const Database& database = databases_[d];
      if (!database.chosen) continue;
      // Any remainder over whole records is a torn tail. The finding carries the catalogue's own
      // name and length, and has record number 0 because there is no whole entry to point to.
      if (const std::uint64_t rest = database.catalogueLength % FileEntry::kLength; rest != 0)
        Found({Kind::kTornTail, d, 0, "", database.name + ".DAT ends in " + std::to_string(rest) +
              " bytes of an incomplete entry (an upload in progress, or a torn tail; never cut)",
              paths_.CatalogueOf(database.name), database.catalogueLength});
      std::int64_t named = 0;  // the last byte an entry's text reaches
      // The entries whose text lies in the store, by where it ends: their
      // last two bytes are then read in one pass through the store.
      std::vector<std::pair<std::int64_t, std::size_t>> ends;
      for (std::size_t i = 0; i < database.entries.size(); ++i) {
        const CheckedEntry& entry = database.entries[i];
        // Widened to 64 bits before they are added: two 32-bit values near 2,147,483,647 would
        // overflow in their own type.
        const std::int64_t offset = entry.descriptionOffset;
        const std::int64_t length = entry.descriptionLength;
        if (++done % 4096 == 0) progress_.Show("texts: " + std::to_string(done) + " of " +
                                               std::to_string(entryCount_) + " entries");
        if (offset < 1 || length < 1) {
          Found({Kind::kTextNotPositive, d, i + 1, Printed(entry.fileName),
                 "its text's offset or length is not positive (" + Where(entry) + ")"});
          continue;
        }
        // Offsets count from 1. Offset 1 with length 10 ends at byte 10, which fits a store of 10
        // bytes and lies outside one of 9.
        const std::int64_t last = offset + length - 1;
        if (last > static_cast<std::int64_t>(database.storeLength)) {
          Found({Kind::kTextOutsideStore, d, i + 1, Printed(entry.fileName),
                 "its text lies outside " + database.name + ".BIN (" + Where(entry) +
                     ", the store holds " + std::to_string(database.storeLength) + " bytes)"});
          continue;
        }
        named = std::max(named, last);
        ends.emplace_back(last, i);
      }
      // Sorting by the end lets the loop below go forward through the store, so that one block
      // often serves many entries.
      std::sort(ends.begin(), ends.end());
      const auto store = ReadOnlyFile::OpenIfThere(host_, paths_.StoreOf(database.name));
      std::string block;
      std::uint64_t blockStart = 0;
      for (const auto& [last, i] : ends) {
        const CheckedEntry& entry = database.entries[i];
        bool ended = false;
        if (store && entry.descriptionLength >= 2) {
          // `last` counts from 1 and the store is read from 0: a text ending at byte 10 has its
          // last two bytes at positions 8 and 9, so `from` is 8. With an offset of at least 1 and
          // a length of at least 2, this can't fall below 0. A text of one byte has no room for CR
          // LF and is reported without a read.
          const auto from = static_cast<std::uint64_t>(last - 2);  // the last two bytes, from 0
          // A new block starts at `from` itself, so the two bytes are never split between blocks.
          // If the store has become shorter, the block comes back short and the comparison fails,
          // which reports the text as not ended.
          if (from < blockStart || from + 2 > blockStart + block.size()) {
            blockStart = from;
            block = store->Read(from, kBlock);
          }
          ended = block.compare(from - blockStart, 2, "\r\n") == 0;
        }
        if (!ended)
          Found({Kind::kTextNotEnded, d, i + 1, Printed(entry.fileName),
                 "its text does not end with CR LF (" + Where(entry) + ")"});
      }
      // With a store of 500 bytes and a last named byte of 420, the note speaks of 80 bytes. Gaps
      // between texts are not looked for; only what lies after the highest named byte counts.
      if (static_cast<std::int64_t>(database.storeLength) > named)
        Found({Kind::kUnnamedText, d, 0, "",
               "note: " + database.name + ".BIN holds " +
                   std::to_string(database.storeLength - static_cast<std::uint64_t>(named)) +
                   " bytes at its end that no entry names (left by a run that failed)",
               paths_.StoreOf(database.name), database.storeLength,
               {}, static_cast<std::uint64_t>(named)});
    }
  }

  void CheckFiles() {
    for (std::size_t d = 0; d < databases_.size(); ++d) {
      const Database& database = databases_[d];
      if (!database.chosen || database.directory.empty()) continue;
      const bool unlisted = unlisted_.contains(database.directoryKey);
      const DirectoryFiles& files = directories_[database.directoryKey];
      for (std::size_t i = 0; i < database.entries.size(); ++i) {
        const CheckedEntry& entry = database.entries[i];
        // fileOf is in step with the entries here: the database is chosen and has a directory, so
        // Read has made its directory's set, even if the listing failed.
        const std::uint32_t found = unlisted ? kNoFile : database.fileOf[i];
        if (found == kNoFile) {
          const std::string name = Printed(entry.fileName);
          Found({Kind::kMissingFile, d, i + 1, name,
                 "the file is missing from " + database.directory,
                 InDirectory(database.directory, name)});
        } else if (const ListedFile& file = files.files[found];
                   entry.fileSize < 0 || file.size != static_cast<std::uint64_t>(entry.fileSize)) {
          // A negative catalogued size is tested before the cast to unsigned, since the cast would
          // make it a huge number. The finding names the file as listed and not as catalogued,
          // while the shown name is the entry's.
          Found({Kind::kWrongSize, d, i + 1, Printed(entry.fileName),
                 "the entry says " + std::to_string(entry.fileSize) + " bytes, the file holds " +
                     std::to_string(file.size),
                 InDirectory(database.directory, file.name), file.size});
        }
      }
    }
  }

  // A name twice in one database, or in two that share a file directory.
  void CheckNames() {
    // The databases by file directory; one without a file directory
    // shares it with none.
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t d = 0; d < databases_.size(); ++d) {
      const Database& database = databases_[d];
      // The line feed in front sets a database without a directory apart from the directory keys,
      // giving it a group of its own, so its names are compared among its own entries.
      groups[database.directory.empty() ? "\n" + database.name : database.directoryKey].push_back(d);
    }
    for (const auto& [key, members] : groups) {
      if (std::none_of(members.begin(), members.end(), [&](std::size_t d) { return databases_[d].chosen; }))
        continue;
      // Counted over the whole group first, because the index is given its size when it is made.
      std::size_t count = 0;
      for (const std::size_t d : members) count += databases_[d].entries.size();
      // The first entry of each name: its database and record number.
      NameIndex first(count);
      for (const std::size_t d : members) {
        const Database& database = databases_[d];
        for (std::size_t i = 0; i < database.entries.size(); ++i) {
          // The first entry with a name keeps the place, and later ones are reported against it: a
          // name at records 3, 7 and 9 of one chosen database gives two findings, both pointing to
          // entry 3.
          const auto [at, added] = first.Insert(database.keys[i], Packed(d, i + 1));
          if (added || !database.chosen) continue;
          // Undoes Packed: the shift gives the database, the mask of the low 40 bits the record
          // number.
          const std::size_t otherDatabase = static_cast<std::size_t>(*at >> kEntryBits);
          const std::uint64_t otherEntry = *at & ((std::uint64_t{1} << kEntryBits) - 1);
          const std::string name = Printed(database.entries[i].fileName);
          if (otherDatabase == d)
            Found({Kind::kCataloguedTwice, d, i + 1, name,
                   "catalogued twice: also " + EntryName(otherEntry)});
          else
            Found({Kind::kCataloguedInBoth, d, i + 1, name,
                   "also catalogued in " + databases_[otherDatabase].name + " (" + EntryName(otherEntry) +
                       "), which shares the file directory " + database.directory});
        }
      }
    }
  }

  // A database and a record number in one number: a catalogue holds
  // fewer than 2^40 entries (its length is a 32-bit number's at most).
  static constexpr int kEntryBits = 40;
  // Database 2 and entry 5 become 2 * 2^40 + 5 = 2,199,023,255,557. The two parts don't overlap as
  // long as the entry stays below 2^40, which leaves 24 bits for the database.
  static std::uint64_t Packed(std::size_t database, std::uint64_t entry) {
    return (static_cast<std::uint64_t>(database) << kEntryBits) | entry;
  }

  void CheckNumbers() {
    // Each upload number with the place it was first seen. Databases not chosen fill it too, as
    // the numbers belong to the whole board.
    std::unordered_map<std::int32_t, std::pair<std::size_t, std::uint64_t>> first;
    for (std::size_t d = 0; d < databases_.size(); ++d) {
      const Database& database = databases_[d];
      for (std::size_t i = 0; i < database.entries.size(); ++i) {
        const std::int32_t number = database.entries[i].sequenceNumber;
        // Taken before the test for a chosen database, so that the repair moves DBSEQ.DAT past the
        // numbers of the others as well.
        highest_ = std::max(highest_, number);
        const auto [at, added] = first.try_emplace(number, std::pair{d, i + 1});
        if (!database.chosen) continue;
        const auto name = [&] { return Printed(database.entries[i].fileName); };
        if (!added) {
          const Database& other = databases_[at->second.first];
          const std::string otherName = Printed(other.entries[at->second.second - 1].fileName);
          Found({Kind::kNumberTwice, d, i + 1, name(),
                 "upload number " + std::to_string(number) + " is also " + other.name + ":" +
                     otherName + "'s (" + EntryName(at->second.second) + ")"});
        }
        // Without a number on file, 0 is the limit, so each positive upload number counts as too
        // high. The number goes into the finding because Recheck compares it with DBSEQ.DAT once
        // more.
        const std::int32_t last = sequence_.value_or(0);
        if (number > last)
          Found({Kind::kNumberAboveSequence, d, i + 1, name(),
                 "upload number " + std::to_string(number) + " is greater than DBSEQ.DAT's " +
                     (sequence_ ? std::to_string(last) : "(none)"),
                 {}, 0, {}, 0, number});
      }
    }
  }

  // Names that belong in a file directory without a catalogue entry: the two description lists and
  // the program's temporary files. The orphan search and the content comparison both leave them
  // out.
  static bool IsOwnOrList(std::string_view name) {
    return ascii::EqualsIgnoringCase(name, "FILES.BBS") ||
           ascii::EqualsIgnoringCase(name, "DESCRIPT.ION") || IsTemporaryFileName(name);
  }

  void CheckOrphans() {
    std::set<std::string> done;
    for (std::size_t d = 0; d < databases_.size(); ++d) {
      const Database& database = databases_[d];
      // A directory shared by several chosen databases is gone through once, so its orphans are
      // reported under the first of them. That is also the database AdoptOrphans puts them into.
      if (!database.chosen || database.directory.empty() || !done.insert(database.directoryKey).second)
        continue;
      const DirectoryFiles& files = directories_[database.directoryKey];
      // Which files the entries of every database with this directory name.
      std::vector<bool> named(files.files.size(), false);
      // Goes through databases that were not chosen too; otherwise their files would pass for
      // orphans and a repair would catalogue them a second time. The indices agree because
      // databases with one key looked their names up in one set of files.
      for (const Database& other : databases_)
        if (other.directoryKey == database.directoryKey)
          for (const std::uint32_t at : other.fileOf)
            if (at != kNoFile) named[at] = true;
      for (std::size_t i = 0; i < files.files.size(); ++i) {
        const ListedFile& file = files.files[i];
        if (named[i] || IsOwnOrList(file.name)) continue;
        Found({Kind::kOrphan, d, 0, file.name,
               "a file in " + database.directory + " that no entry names",
               InDirectory(database.directory, file.name), file.size});
      }
    }
  }

  // Files with the same bytes: only those of equal lengths are read, each
  // once, and equal digests are compared byte for byte.
  void CheckContent() {
    struct Candidate {
      std::size_t database;
      std::string name;
      std::string file;
      std::uint64_t size;
    };
    std::map<std::uint64_t, std::vector<Candidate>> byLength;
    std::set<std::string> done;
    for (std::size_t d = 0; d < databases_.size(); ++d) {
      const Database& database = databases_[d];
      if (!database.chosen || database.directory.empty() || !done.insert(database.directoryKey).second)
        continue;
      // Empty files are left out, since they would all equal one another and say nothing.
      for (const ListedFile& file : directories_[database.directoryKey].files)
        if (file.size > 0 && !IsOwnOrList(file.name))
          byLength[file.size].push_back({d, file.name, InDirectory(database.directory, file.name), file.size});
    }
    std::size_t read = 0;
    for (auto& [length, candidates] : byLength) {
      if (candidates.size() < 2) continue;
      // The first of a set is the one the others are reported against.
      std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.database, a.name) < std::tie(b.database, b.name);
      });
      // Points into `candidates`, which must not grow or be sorted again while this map is in use.
      std::map<std::uint64_t, std::vector<const Candidate*>> byDigest;
      for (const Candidate& candidate : candidates) {
        progress_.Show("content: " + std::to_string(++read) + " files read");
        if (const auto digest = Digest(candidate.file)) byDigest[*digest].push_back(&candidate);
      }
      for (auto& [digest, same] : byDigest) {
        // Equal digests don't prove equal bytes, so more than one set can hide behind a digest.
        // For files A, B and C with the same bytes, A becomes the first and B and C are each
        // reported against A, not against each other.
        std::vector<const Candidate*> firsts;  // one file of each set of equal bytes
        for (const Candidate* candidate : same) {
          const auto equal = std::find_if(firsts.begin(), firsts.end(), [&](const Candidate* f) {
            return SameBytes(f->file, candidate->file);
          });
          if (equal == firsts.end()) {
            firsts.push_back(candidate);
            continue;
          }
          const Candidate& original = **equal;
          Found({Kind::kSameBytes, candidate->database, 0, candidate->name,
                 "the same bytes as " + databases_[original.database].name + ":" + original.name,
                 candidate->file, candidate->size, original.file, original.size});
        }
      }
    }
  }

  // FNV-1a over the file's bytes; nothing where it cannot be read.
  std::optional<std::uint64_t> Digest(const std::string& name) {
    const auto file = ReadOnlyFile::OpenIfThere(host_, name);
    if (!file) return std::nullopt;
    std::uint64_t hash = 14695981039346656037ull;
    // A short block marks the end. A file of exactly 262,144 bytes, one full block, takes a second
    // read that comes back empty.
    for (std::uint64_t at = 0;; at += kBlock) {
      const std::string block = file->Read(at, kBlock);
      for (const char c : block) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      if (block.size() < kBlock) break;
    }
    return hash;
  }

  bool SameBytes(const std::string& a, const std::string& b) {
    const auto one = ReadOnlyFile::OpenIfThere(host_, a);
    const auto two = ReadOnlyFile::OpenIfThere(host_, b);
    if (!one || !two) return false;
    for (std::uint64_t at = 0;; at += kBlock) {
      const std::string x = one->Read(at, kBlock);
      // Comparing whole blocks also compares lengths, as blocks of different size are unequal.
      // Files that end together leave by the line below, at a short or empty block.
      if (x != two->Read(at, kBlock)) return false;
      if (x.size() < kBlock) return true;
    }
  }

  // Under the lock again: each finding is looked at once more, and kept
  // only where it still holds; an upload that went on meanwhile clears
  // what it was in the middle of. Returns how many were repaired.
  std::size_t Recheck() {
    if (findings_.empty() && !options_.repair) return 0;
    const auto lock = TakeLock(host_, paths_);
    progress_.Show("rechecking " + std::to_string(findings_.size()) + " findings");
    // What was catalogued since the lengths were noted.
    std::vector<std::vector<CheckedEntry>> since(databases_.size());
    std::vector<std::uint64_t> catalogueNow(databases_.size());
    for (std::size_t d = 0; d < databases_.size(); ++d) {
      Database& database = databases_[d];
      catalogueNow[d] = LengthOr0(host_, paths_.CatalogueOf(database.name));
      const std::uint64_t from = database.catalogueLength / FileEntry::kLength * FileEntry::kLength;
      if (catalogueNow[d] < from + FileEntry::kLength) continue;
      const auto catalogue = ReadOnlyFile::OpenIfThere(host_, paths_.CatalogueOf(database.name));
      if (!catalogue) continue;
      const std::string tail = catalogue->Read(from, static_cast<std::size_t>(catalogueNow[d] - from));
      for (std::size_t at = 0; at + FileEntry::kLength <= tail.size(); at += FileEntry::kLength) {
        const CheckedEntry entry = CheckedEntry::Of(std::span(
            reinterpret_cast<const std::uint8_t*>(tail.data()) + at, FileEntry::kLength));
        since[d].push_back(entry);
        highest_ = std::max(highest_, entry.sequenceNumber);
      }
    }
    const auto sequence = ReadSequence(host_, paths_);
    const std::int32_t last = sequence.value_or(0);

    const auto namedSince = [&](const std::string& key, const std::string& name) {
      for (std::size_t d = 0; d < databases_.size(); ++d)
        if (databases_[d].directoryKey == key)
          for (const CheckedEntry& entry : since[d])
            if (Key(entry.fileName) == ascii::UpperCased(name)) return true;
      return false;
    };
    const auto sizeNow = [&](const std::string& file) -> std::optional<std::uint64_t> {
      const auto status = host_.Identify(file);
      if (!status) return std::nullopt;
      return status->size;
    };
    std::erase_if(findings_, [&](const Finding& f) {
      const Database& database = databases_[f.database];
      switch (f.kind) {
        case Kind::kTornTail: return catalogueNow[f.database] % FileEntry::kLength == 0;
        case Kind::kMissingFile: return sizeNow(f.file).has_value();
        case Kind::kWrongSize: {
          const auto now = sizeNow(f.file);
          const std::int32_t catalogued = database.entries[f.entry - 1].fileSize;
          return now && catalogued >= 0 && *now == static_cast<std::uint64_t>(catalogued);
        }
        case Kind::kOrphan:
          return !sizeNow(f.file) || namedSince(database.directoryKey, f.name);
        case Kind::kNumberAboveSequence: return f.number <= last;
        case Kind::kSameBytes:
          return sizeNow(f.file) != f.size || sizeNow(f.otherFile) != f.otherSize;
        case Kind::kUnnamedText: {
          std::uint64_t named = f.otherSize;
          for (const CheckedEntry& entry : since[f.database])
            if (entry.descriptionOffset >= 1 && entry.descriptionLength >= 1)
              named = std::max<std::uint64_t>(
                  named, static_cast<std::uint64_t>(entry.descriptionOffset) +
                             static_cast<std::uint64_t>(entry.descriptionLength) - 1);
          return named >= f.size;
        }
        default: return false;  // entries are never rewritten: what they say holds
      }
    });
    if (!options_.repair || highest_ <= last) return 0;
    // A node of the board may have drawn numbers since: the counter then
    // holds every number already, and nothing was repaired.
    const std::int32_t found = AdvanceSequence(highest_);
    const auto owned = std::erase_if(findings_, [](const Finding& f) { return f.kind == Kind::kNumberAboveSequence; });
    if (found >= highest_) return 0;
    repairLine_ = "repaired: DBSEQ.DAT advanced from " + std::to_string(found) + " to " +
                  std::to_string(highest_);
    return static_cast<std::size_t>(owned);
  }

  // Catalogues in place, as quillet-import --adopt does, each orphan that
  // is a DOS name and unchanged for --settle seconds, into the database it
  // was found for; never into a catalogue that ends in part of an entry.
  // The board's own nodes place and append without our lock: a young
  // orphan, or a torn tail, may be an upload in progress. As the import
  // refuses them, the board's own files (by identity, whatever their
  // names) are never catalogued, nor anything of a file directory that is
  // the board's data or database directory or holds its configuration.
  // Returns how many were catalogued; those are no longer findings.
  std::size_t AdoptOrphans() {
    struct Settled {
      std::size_t at;     // index into findings_
      FileStatus status;  // the file as the settling looked at it
    };
    std::map<std::size_t, std::vector<Settled>> byDatabase;  // findings by database
    std::size_t young = 0, torn = 0, named = 0;
    std::set<std::size_t> tornDatabases;
    for (const Finding& f : findings_)
      if (f.kind == Kind::kTornTail) tornDatabases.insert(f.database);
    const std::int64_t now = host_.NowNanoseconds();
    for (std::size_t at = 0; at < findings_.size(); ++at) {
      const Finding& f = findings_[at];
      if (f.kind != Kind::kOrphan) continue;
      if (tornDatabases.contains(f.database)) {
        ++torn;
        continue;
      }
      if (!IsValidShortFileName(ascii::UpperCased(f.name)) || f.name.find(' ') != std::string::npos) {
        ++named;
        continue;
      }
      const auto status = host_.Identify(f.file);
      if (!status) continue;  // gone meanwhile
      if (now - status->changedNanoseconds < options_.settleSeconds * 1'000'000'000) {
        ++young;
        continue;
      }
      byDatabase[f.database].push_back({at, *status});
    }
    if (young)
      leftAlone_.push_back(std::to_string(young) + (young == 1 ? " file" : " files") +
                           " that no entry names changed less than " +
                           std::to_string(options_.settleSeconds) +
                           " seconds ago (--settle): left as they are, as an upload may be in progress");
    if (torn)
      leftAlone_.push_back(std::to_string(torn) + (torn == 1 ? " file" : " files") +
                           " that no entry names left as they are: their catalogue ends in part of an entry");
    if (named)
      leftAlone_.push_back(std::to_string(named) + (named == 1 ? " file" : " files") +
                           " that no entry names left as they are: not DOS 8.3 names, and a repair renames nothing");
    std::vector<bool> adopted(findings_.size(), false);
    std::size_t count = 0;
    if (!byDatabase.empty()) {
      BoardFiles files(host_);
      Configuration board = ReadBoardRecords(files);
      DescriptionLists lists(host_);
      for (const auto& [d, orphans] : byDatabase) {
        // A tail torn since the recheck: the batch would write over it.
        if (LengthOr0(host_, paths_.CatalogueOf(databases_[d].name)) % FileEntry::kLength != 0) {
          leftAlone_.push_back(databases_[d].name + ".DAT now ends in part of an entry: its orphans are left as they are");
          continue;
        }
        Configuration config = board;
        FindDatabase(files, databases_[d].name, config);
        // The board's files and directories, as files: held against the
        // file directory and each orphan, as the import holds its sources.
        const BoardIdentities identities = IdentifyBoard(files, config);
        if (const std::string why = BoardsOwnDirectory(config, identities); !why.empty()) {
          leftAlone_.push_back(databases_[d].name + ": " + std::to_string(orphans.size()) +
                               (orphans.size() == 1 ? " file" : " files") +
                               " that no entry names left as they are: " + why);
          continue;
        }
        std::vector<AdoptItem> items;
        std::vector<std::size_t> itemFindings;  // each item's finding
        for (const Settled& orphan : orphans) {
          const Finding* f = &findings_[orphan.at];
          try {
            RefuseBoardFileAsSource(files, f->file, orphan.status, identities);
          } catch (const RunFailure& refused) {
            leftAlone_.push_back(databases_[d].name + ": " + f->name +
                                 ", a file that no entry names, left as it is: " + refused.detail);
            continue;
          }
          const FoundDescription found = FindDescription(host_, f->file, lists, "");
          for (std::string& note : lists.TakeNotes()) Complain(host_, note);
          const std::string text = found.source == DescriptionSource::kDefault
                                       ? found.text
                                       : host_.BoardTextOfFile(found.text);
          const FileDescription composed = Compose(text, FileEntry::kShortDescription.width);
          // Adopted only while its name still leads to the file held
          // against the board's.
          items.push_back({ascii::UpperCased(f->name), composed.shortDescription,
                           LongDescriptionOf(composed.longLines), orphan.status});
          itemFindings.push_back(orphan.at);
        }
        if (items.empty()) continue;
        const Adopted result = AdoptFiles(files, config, config.user.UserName(), items);
        if (!result.notLocked.empty()) {
          Complain(host_, diagnostics::WithoutProgramName(diagnostics::NotLocked(result.notLocked)));
        }
        std::int32_t number = result.firstNumber;
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (result.verdicts[i] != AdoptVerdict::kAdopted) continue;
          adopted[itemFindings[i]] = true;
          ++count;
          adoptedLines_.push_back("repaired: " + databases_[d].name + ": " + items[i].baseName +
                                  " catalogued in place as #" + std::to_string(number));
          number = WrappingAdd(number, 1);
        }
      }
    }
    std::vector<Finding> kept;
    for (std::size_t at = 0; at < findings_.size(); ++at)
      if (!adopted[at]) kept.push_back(std::move(findings_[at]));
    findings_ = std::move(kept);
    return count;
  }

  // Why the file directory of `config`'s database is no place to catalogue
  // from, compared as files whatever the names that reach them: it is the
  // board's data or database directory, or it holds the board's
  // configuration (the main directory). Empty: none of these.
  std::string BoardsOwnDirectory(const Configuration& config, const BoardIdentities& board) {
    const std::string directory = config.database.FileDirectory();
    const auto here = host_.Identify(directory);
    if (!here) return {};  // gone: nothing there to catalogue
    for (const auto& [name, boardDirectory] : board.directories) {
      if (!boardDirectory.SameFileAs(*here)) continue;
      return "its file directory " + directory + " is the board's " +
             (name == paths_.DataDirectory() ? "data" : "database") + " directory" +
             (ascii::EqualsIgnoringCase(name, directory) ? "" : " " + name) +
             ", where only the board's own files belong; give the database a file directory of its own";
    }
    for (const std::string configuration : {"MAIN.CFG", "SYSPATHS.CFG", "DATABASE.CFG"}) {
      const auto there = host_.Identify(InDirectory(directory, configuration));
      if (!there) continue;
      for (const auto& [name, file] : board.files)
        if (name == configuration && file.SameFileAs(*there))
          return "its file directory " + directory + " holds the board's " + configuration +
                 ", where only the board's own files belong; give the database a file directory of its own";
    }
    return {};
  }

  // Writes `highest` to DBSEQ.DAT where it holds less; under the lock.
  // Raises DBSEQ.DAT to `highest` where it holds less; returns what it held.
  std::int32_t AdvanceSequence(std::int32_t highest) {
    BoardFiles files(host_);
    const std::string name = paths_.SequenceFile();
    RecordFile file = files.OpenForRecords(name, UploadSequence::kLength, Access::kReadWrite, Sharing::kShared);
    UploadSequence sequence;
    if (file.Length() > 0) file.ReadRecord(1, sequence.bytes);
    const std::int32_t held = GetInt32(sequence.bytes, UploadSequence::kLastNumber);
    if (held < highest) {
      PutInt32(highest, sequence.bytes, UploadSequence::kLastNumber);
      file.WriteRecord(1, sequence.bytes);
      file.Flush();
    }
    file.Close();
    return held;
  }

  void Report(std::size_t repaired) {
    // Orders by database, then torn tail, entry findings, orphans, equal files and notes; within a
    // group by record number and name. The order of Kind decides only between findings alike in
    // all of these. Databases follow databases_, so in the order they were chosen.
    std::stable_sort(findings_.begin(), findings_.end(), [](const Finding& a, const Finding& b) {
      const auto group = [](const Finding& f) {
        if (f.kind == Kind::kTornTail) return 0;
        if (f.kind == Kind::kOrphan) return 2;
        if (f.kind == Kind::kSameBytes) return 3;
        if (f.kind == Kind::kUnnamedText) return 4;
        return 1;
      };
      return std::tuple(a.database, group(a), a.entry, a.name, a.kind) <
             std::tuple(b.database, group(b), b.entry, b.name, b.kind);
    });
    std::string out;
    std::size_t notes = 0;
    for (const Finding& f : findings_) {
      out += databases_[f.database].name + ": ";
      if (!f.name.empty()) out += f.name + (f.entry ? " (" + EntryName(f.entry) + ")" : "") + ": ";
      out += f.line + "\n";
      notes += f.kind == Kind::kUnnamedText;
    }
    if (!repairLine_.empty()) out += repairLine_ + "\n";
    for (const std::string& line : adoptedLines_) out += line + "\n";
    // These go to standard error, as they explain what a repair left undone and are not part of
    // the report. They appear before it, because the report is written in one piece at the end.
    for (const std::string& line : leftAlone_) Complain(host_, line);
    std::size_t databases = 0;
    for (const Database& database : databases_) databases += database.chosen;
    // Notes are listed but kept out of this number, which matches the exit code: it is 0 exactly
    // when Run returns kCheckClean.
    const std::size_t faults = findings_.size() - notes;
    out += "checked " + std::to_string(databases) + (databases == 1 ? " database, " : " databases, ") +
           std::to_string(entryCount_) + (entryCount_ == 1 ? " entry, " : " entries, ") +
           std::to_string(fileCount_) + (fileCount_ == 1 ? " file: " : " files: ") +
           std::to_string(faults) + (faults == 1 ? " finding" : " findings");
    if (notes) out += ", " + std::to_string(notes) + (notes == 1 ? " note" : " notes");
    if (repaired) out += ", " + std::to_string(repaired) + " repaired";
    out += "\n";
    host_.WriteConsole(out);
  }

  Host& host_;
  const CheckOptions& options_;
  ProgressLine& progress_;
  SystemPaths paths_;
  std::vector<Database> databases_;  // the chosen first, then the board's others
  std::map<std::string, DirectoryFiles> directories_;
  // Directory keys whose listing failed. directories_ has an empty set for each of them, and this
  // tells it apart from a directory that holds no files.
  std::set<std::string> unlisted_;
  std::optional<std::int32_t> sequence_;
  std::int32_t highest_ = 0;
  std::size_t entryCount_ = 0;
  std::size_t fileCount_ = 0;
  std::vector<Finding> findings_;
  std::string repairLine_;
  std::vector<std::string> adoptedLines_;  // "repaired: ..." for each orphan catalogued
  std::vector<std::string> leftAlone_;     // why orphans were not, for standard error
};

}  // namespace

std::shared_ptr<Host> CheckMachineHost(HostOptions options) {
  return StartProgramHost(std::move(options));
}

int RunCheck(int argc, char** argv, HostOptions options, const CheckHostMaker& makeHost) {
  // Skips the program's own name, so argc has to be at least 1.
  const std::vector<std::string> args(argv + 1, argv + argc);
  CheckOptions check;
  std::string why;
  const Parsed parsed = Parse(args, check, why);
  // Set before the host is made, and used even if parsing stopped early. The host is needed in
  // every case, as help, version and errors are all written through it.
  if (!check.board.empty()) options.workingDirectory = check.board;
  const auto progressAfter = options.progressAfter;
  std::shared_ptr<Host> host = makeHost(options);
  switch (parsed) {
    case Parsed::kAskedForHelp: host->WriteConsole(std::string(kUsage) + std::string(kHelpText)); break;
    case Parsed::kAskedForVersion: host->WriteConsole("quillet-check " + std::string(kVersion) + "\n"); break;
    case Parsed::kWrong:
      Complain(*host, why + "; see quillet-check --help");
      return kCheckUsage;
    case Parsed::kRun: break;
  }
  if (parsed != Parsed::kRun) {
    // Help or version that couldn't be written is a failure, so a caller that keeps the output in
    // a file is told of it by the exit code.
    if (!host->ConsoleFailed()) return kCheckClean;
    Complain(*host, "cannot write standard output");
    return kCheckUsage;
  }
  if (const std::string refused = EnterBoard(host, options, makeHost, check.board); !refused.empty()) {
    Complain(*host, refused);
    return kCheckUsage;
  }
  ProgressLine progress([&](std::string_view bytes) { host->WriteError(bytes); },
                        host->ErrorsAreWatched(), progressAfter);
  try {
    const int code = Checker(*host, check, progress).Run();
    // A report that didn't reach standard output makes the result of the check worthless to the
    // caller, so this outranks the code from Run.
    if (host->ConsoleFailed()) {
      Complain(*host, "cannot write standard output");
      return kCheckUsage;
    }
    return code;
  } catch (const RunRefusal& refusal) {
    // A refusal and a failure both end with kCheckUsage, not kCheckFound, so exit code 1 keeps
    // meaning that the check ran to its end and found something. Neither leaves a report, since
    // that is written as the last step of Run.
    Complain(*host, refusal.diagnostic);
    return kCheckUsage;
  } catch (const RunFailure& failure) {
    Complain(*host, diagnostics::WithoutProgramName(
                        diagnostics::Failure(failure.number, failure.detail, false)));
    return kCheckUsage;
  }
}

}  // namespace quillet
