#include "catalogue/catalogue.h"

#include <algorithm>
#include <functional>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "support/records.h"
#include "support/text_field.h"
#include "upload/version.h"

namespace quillet {
namespace {

constexpr std::string_view kUsage =
    "usage: quillet-catalogue [--raw] DATABASE\n"
    "       quillet-catalogue [--raw] --files CATALOGUE.DAT [STORE.BIN]\n"
    "       quillet-catalogue --help | --version\n";

constexpr std::string_view kHelp =
    "\n"
    "Lists every entry of a file database's catalogue with its long description.\n"
    "\n"
    "  DATABASE      run in the board's main directory: the catalogue\n"
    "                <DATABASE>.DAT and the store <DATABASE>.BIN are found in\n"
    "                the database directory that SYSPATHS.CFG names\n"
    "  --files       names the catalogue, and optionally the store, directly\n"
    "  --raw         the board's text as its code page 437 bytes; else it is\n"
    "                shown in UTF-8 where the locale's character set is UTF-8\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "QUILLET_DRIVE_<L> maps DOS drives as for quillet.\n"
    "Exit status: 0 every entry listed and every description in the store;\n"
    "1 a file could not be read, a description does not lie in the store or\n"
    "the catalogue ends in part of an entry; 2 a wrong command line.\n"
    "See quillet-catalogue(1) and quillet(5).\n";

constexpr std::string_view kSystemPathsFile = "SYSPATHS.CFG";

// A failure that ends the listing, with its line for standard error.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Standard output, handed to the host a block at a time. Each block
// written is also where an interruption that came meanwhile ends the
// listing: the host ignores interruptions until it is asked.
class Output {
 public:
  explicit Output(Host& host) : host_(host) {}

  void Put(std::string_view bytes) {
    pending_ += bytes;
    if (pending_.size() >= kBlock) Flush();
  }
  void Put(char byte) {
    pending_ += byte;
    if (pending_.size() >= kBlock) Flush();
  }
  // Raises a Failure once standard output refuses what is written: a full
  // disk or a closed pipe ends the listing.
  void Flush() {
    if (pending_.empty()) return;
    host_.WriteConsole(pending_);
    pending_.clear();
    if (host_.ConsoleFailed()) throw Failure("cannot write standard output");
    host_.EndIfInterrupted();
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  Host& host_;
  std::string pending_;
};

// A file to list, by the name the host takes.
struct Source {
  std::string name;
  // Named through SYSPATHS.CFG: messages give the host path beside it.
  bool onBoard = false;
  // The host path as typed, where the name was made for it.
  std::string typed;
};

// The text that names `source` in messages.
std::string Shown(Host& host, const Source& source) {
  if (!source.typed.empty()) return source.typed;
  return source.onBoard ? source.name + " (" + host.HostPathOf(source.name) + ")" : source.name;
}

// What went wrong with `source`: the host's own words where it gives
// them (they name the file), else the error's message and number.
std::string Failed(Host& host, const Source& source, const HostError& error) {
  if (!error.detail.empty()) return error.detail;
  return Shown(host, source) + ": " + std::string(dos_error::Message(error.number)) +
         " (DOS error " + std::to_string(error.number) + ")";
}

bool IsMissing(const HostError& error) {
  return error.number == dos_error::kFileNotFound || error.number == dos_error::kPathNotFound;
}

// Why `source` could not be opened, in the words of the listing.
std::string OpenFailure(Host& host, const Source& source, const HostError& error) {
  if (host.HostPathOf(source.name).empty())
    return source.name + ": not a name the board can use (DOS error " +
           std::to_string(error.number) + ")";
  const bool notAFile =
      error.number == dos_error::kDeviceUnavailable ||
      // A directory is refused as a file is that may not be read.
      (error.number == dos_error::kPathFileAccessError && host.ListDirectory(source.name));
  if (notAFile) return Shown(host, source) + ": not a regular file";
  if (IsMissing(error)) return Shown(host, source) + ": No such file or directory";
  return Failed(host, source, error);
}

// A file opened for reading, closed when the handle goes. It was only
// read, so what its close reports does not matter.
class InputFile {
 public:
  // Takes over the open file `id` and its length; raises a Failure when
  // the length cannot be had.
  InputFile(Host& host, Source source, FileId id)
      : host_(&host), source_(std::move(source)), id_(id) {
    const auto length = host.Length(id_);
    if (!length) {
      const std::string why = Failed(host, source_, length.error());
      Release();
      throw Failure(why);
    }
    length_ = *length;
  }
  InputFile(InputFile&& other) noexcept
      : host_(other.host_), source_(std::move(other.source_)), id_(std::exchange(other.id_, -1)),
        length_(other.length_) {}
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { Release(); }

  std::uint64_t length() const { return length_; }

  // Reads exactly into.size() bytes at `offset`: the file may not shrink
  // while it is listed.
  void ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
      const auto n = host_->ReadAt(id_, offset + done, into.subspan(done));
      if (!n) throw Failure(Failed(*host_, source_, n.error()));
      if (*n == 0) throw Failure(Shown(*host_, source_) + ": ended while it was read");
      done += *n;
    }
  }

 private:
  void Release() {
    if (id_ >= 0) static_cast<void>(host_->Close(id_));
    id_ = -1;
  }

  Host* host_;
  Source source_;
  FileId id_;
  std::uint64_t length_ = 0;
};

// Opens `source`, or raises why it cannot be: `ifMissing` for a file that
// is not there, when given.
InputFile OpenInput(Host& host, const Source& source,
                    const std::optional<std::string>& ifMissing = std::nullopt) {
  auto opened = host.OpenExisting(source.name);
  if (opened) return InputFile(host, source, opened->id);
  if (ifMissing && IsMissing(opened.error()) && !host.HostPathOf(source.name).empty())
    throw Failure(*ifMissing);
  throw Failure(OpenFailure(host, source, opened.error()));
}

struct Sources {
  Source catalogue;
  std::optional<Source> store;
  // The message for a catalogue that is not there; none: the usual one.
  std::optional<std::string> catalogueMissing;
};

// A database name as quillet takes it from its command line: upper-cased,
// and no longer than the 8 bytes of its DATABASE.CFG field.
std::string DatabaseName(std::string_view argument) {
  const bool fits = !argument.empty() && argument.size() <= DatabaseConfig::kDatabaseName.width &&
                    argument.find_first_of("\\/:. ") == std::string_view::npos;
  if (!fits)
    throw Failure(std::string(argument) +
                  ": not a database name (1 to 8 characters, no blank, dot, colon or slash)");
  return ascii::UpperCased(argument);
}

// Record 1 of SYSPATHS.CFG in the working directory; a short record reads
// as zero bytes past its end, as for quillet.
SystemPaths ReadSystemPaths(Host& host) {
  const std::string missing =
      "SYSPATHS.CFG is missing: run quillet-catalogue in the board's main directory";
  const InputFile file = OpenInput(host, Source{std::string(kSystemPathsFile), true, {}}, missing);
  if (file.length() == 0) throw Failure(missing);
  SystemPaths paths;
  const std::uint64_t length = std::min<std::uint64_t>(file.length(), paths.bytes.size());
  file.ReadAt(0, std::span(paths.bytes).first(static_cast<std::size_t>(length)));
  return paths;
}

Sources FromBoard(Host& host, std::string_view argument) {
  const std::string database = DatabaseName(argument);
  const SystemPaths paths = ReadSystemPaths(host);
  Sources sources;
  sources.catalogue = Source{paths.CatalogueOf(database), true, {}};
  sources.store = Source{paths.StoreOf(database), true, {}};
  sources.catalogueMissing = database + " has no catalogue: " + Shown(host, sources.catalogue) +
                             " does not exist (no upload yet, or not a database of this board)";
  return sources;
}

// Why an entry's text does not lie in a store of `size` bytes, or nothing
// when it does. Offsets are 1-based; the sums are 64-bit, so no stored value
// wraps.
std::optional<std::string> OutsideStore(const FileEntry& entry, std::uint64_t size) {
  const std::int64_t offset = entry.descriptionOffset;
  const std::int64_t length = entry.descriptionLength;
  if (offset < 1)
    return "offset " + std::to_string(offset) + " is before the store's first byte, byte 1";
  if (length < 0) return "length " + std::to_string(length) + " is negative";
  const std::int64_t last = offset + length - 1;
  if (last > static_cast<std::int64_t>(size))
    return "the text would end at byte " + std::to_string(last) + ", but the store holds " +
           std::to_string(size) + " bytes";
  return std::nullopt;
}

// A field's text as the listing shows it: without its padding blanks, and
// only up to a zero byte in it, where the listing has always stopped.
std::string Printed(std::string_view field) {
  std::string text = TrimText(field);
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

// The board's text as it is shown: in UTF-8, or as its bytes.
using ShownText = std::function<std::string(std::string_view)>;

// Puts the text with its CRs dropped, a block at a time.
void PutText(const InputFile& store, std::uint64_t from, std::uint64_t length, Output& out,
             const ShownText& shown) {
  std::vector<std::uint8_t> block(64 * 1024);
  std::string text;
  while (length > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, block.size()));
    store.ReadAt(from, std::span(block).first(n));
    text.clear();
    for (std::size_t i = 0; i < n; ++i)
      if (block[i] != '\r') text += static_cast<char>(block[i]);
    out.Put(shown(text));
    from += n;
    length -= n;
  }
}

void PutEntry(std::uint64_t number, const FileEntry& entry, Output& out, const ShownText& shown) {
  out.Put("entry " + std::to_string(number) + "\n");
  out.Put("  file name          " + shown(Printed(entry.fileName)) + "\n");
  out.Put("  database           " + shown(Printed(entry.databaseName)) + "\n");
  out.Put("  file size          " + std::to_string(entry.fileSize) + "\n");
  out.Put("  upload number      " + std::to_string(entry.sequenceNumber) + "\n");
  out.Put("  uploaded by        " + shown(Printed(entry.uploaderName)) + "\n");
  out.Put("  uploaded at        " + shown(Printed(entry.uploadStamp)) + " (" +
          std::to_string(static_cast<std::uint32_t>(entry.uploadTime)) + ")\n");
  out.Put("  short description  " + shown(Printed(entry.shortDescription)) + "\n");
  out.Put("  description        offset " + std::to_string(entry.descriptionOffset) +
          ", length " + std::to_string(entry.descriptionLength) + "\n");
}

// Lists every entry; returns false when a description lies outside the
// store or the catalogue ends in part of an entry.
bool List(Host& host, const Sources& sources, Output& out, const ShownText& shown) {
  const InputFile catalogue = OpenInput(host, sources.catalogue, sources.catalogueMissing);
  std::optional<InputFile> store;
  if (sources.store) store.emplace(OpenInput(host, *sources.store));

  bool allInStore = true;
  const std::uint64_t count = catalogue.length() / FileEntry::kLength;
  std::vector<std::uint8_t> record(FileEntry::kLength);
  for (std::uint64_t i = 0; i < count; ++i) {
    catalogue.ReadAt(i * FileEntry::kLength, record);
    const FileEntry entry = FileEntry::Decode(record);
    PutEntry(i + 1, entry, out, shown);
    if (!store) continue;
    if (const auto reason = OutsideStore(entry, store->length())) {
      out.Put("  (the description does not lie in the store: " + *reason + ")\n");
      allInStore = false;
      continue;
    }
    PutText(*store, static_cast<std::uint64_t>(entry.descriptionOffset) - 1,
            static_cast<std::uint64_t>(entry.descriptionLength), out, shown);
  }
  const std::uint64_t rest = catalogue.length() % FileEntry::kLength;
  if (rest != 0)
    out.Put(std::string("(") + std::to_string(rest) +
            " bytes of an incomplete entry at the end)\n");
  return allInStore && rest == 0;
}

}  // namespace

namespace {

// A file named by its host path, through drive `letter`; one that leads
// nowhere, or to a directory, keeps the path as its name, for the open to
// report. Raises a Failure where the host cannot tell.
Source NamedFile(Host& host, char letter, std::string_view typed) {
  const Source asTyped{std::string(typed), false, {}};
  const auto mapped = host.MapDrive(letter, typed);
  if (!mapped && IsMissing(mapped.error())) return asTyped;
  if (!mapped) throw Failure(Failed(host, asTyped, mapped.error()));
  if (mapped->directory) return asTyped;
  return Source{mapped->dosName, false, std::string(typed)};
}

}  // namespace

int RunCatalogue(int argc, char** argv, Host& host) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // The board's bytes as they are, or its text shown as the locale reads it.
  const bool raw = !args.empty() && args[0] == "--raw";
  if (raw) args.erase(args.begin());
  const ShownText shown = [&host, raw](std::string_view text) {
    return raw ? std::string(text) : host.ShownText(text);
  };
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    host.WriteConsole(args[0] == "--help" ? std::string(kUsage) + std::string(kHelp)
                                          : "quillet-catalogue " + std::string(kVersion) + "\n");
    if (!host.ConsoleFailed()) return kCatalogueClean;
    host.WriteError("quillet-catalogue: cannot write standard output\n");
    return kCatalogueFaulty;
  }
  const bool files = !args.empty() && args[0] == "--files";
  const bool wrong = files ? (args.size() < 2 || args.size() > 3)
                           : (args.size() != 1 || args[0].starts_with("-"));
  if (wrong) {
    host.WriteError(kUsage);
    return kCatalogueUsage;
  }

  Output out(host);
  try {
    Sources sources;
    if (files) {
      // Host paths, named to the host through drives of their own.
      sources.catalogue = NamedFile(host, 'Z', args[1]);
      if (args.size() == 3) sources.store = NamedFile(host, 'Y', args[2]);
    } else {
      sources = FromBoard(host, args[0]);
    }
    const bool clean = List(host, sources, out, shown);
    out.Flush();
    return clean ? kCatalogueClean : kCatalogueFaulty;
  } catch (const std::exception& error) {
    try {
      out.Flush();
    } catch (const Failure&) {
      // Standard output is gone; the line below still goes to standard error.
    }
    host.WriteError("quillet-catalogue: " + std::string(error.what()) + "\n");
    return kCatalogueFaulty;
  }
}

}  // namespace quillet
