// quillet-catalogue: lists the entries of a file database's catalogue, each
// with its long description from the store, so a sysop can check what the
// uploads wrote. Run in the board's main directory it finds the files
// through SYSPATHS.CFG, the way quillet does; --files names them directly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/posix/name_resolver.h"
#include "support/text_field.h"
#include "support/records.h"
#include "upload/version.h"

namespace {

constexpr const char* kUsage =
    "usage: quillet-catalogue DATABASE\n"
    "       quillet-catalogue --files CATALOGUE.DAT [STORE.BIN]\n"
    "       quillet-catalogue --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "Lists every entry of a file database's catalogue with its long description.\n"
    "\n"
    "  DATABASE      run in the board's main directory: the catalogue\n"
    "                <DATABASE>.DAT and the store <DATABASE>.BIN are found in\n"
    "                the database directory that SYSPATHS.CFG names\n"
    "  --files       names the catalogue, and optionally the store, directly\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "\n"
    "QUILLET_DRIVE_<L> maps DOS drives as for quillet.\n"
    "Exit status: 0 every entry listed and every description in the store;\n"
    "1 a file could not be read, a description does not lie in the store or\n"
    "the catalogue ends in part of an entry; 2 a wrong command line.\n"
    "See quillet-catalogue(1) and quillet(5).\n";

// A failure that ends the listing, with the message for standard error.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A board file opened for reading; `shown` names it in messages.
class InputFile {
 public:
  InputFile(std::string path, std::string shown) : shown_(std::move(shown)) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) Fail(errno);
    struct stat status {};
    if (fstat(fd_, &status) != 0) Fail(errno);
    if (!S_ISREG(status.st_mode)) {
      close(fd_);
      throw Failure(shown_ + ": not a regular file");
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
  }
  ~InputFile() { close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::uint64_t size() const { return size_; }

  // Reads exactly into.size() bytes at `offset`: the file may not shrink
  // while it is listed.
  void ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t n = pread(fd_, into.data() + done, into.size() - done,
                              static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Failure(shown_ + ": " + std::strerror(errno));
      if (n == 0) throw Failure(shown_ + ": ended while it was read");
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  [[noreturn]] void Fail(int error) {
    if (fd_ >= 0) close(fd_);
    throw Failure(shown_ + ": " + std::strerror(error));
  }

  std::string shown_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct Sources {
  std::string catalogue, catalogueShown;
  std::optional<std::string> store;
  std::string storeShown;
};

// DOS names of the board as quillet resolves them: drives from
// QUILLET_DRIVE_<L>, each part found in any case below the current
// directory.
class BoardNames {
 public:
  BoardNames() : resolver_(WorkingDirectory(), DriveRoots()) {}

  // The host path, and the text that names the file in messages.
  std::pair<std::string, std::string> Resolve(const std::string& dosName) const {
    auto path = resolver_.Resolve(dosName);
    if (!path)
      throw Failure(dosName + ": not a name the board can use (DOS error " +
                    std::to_string(path.error().number) + ")");
    return {*path, dosName + " (" + *path + ")"};
  }

 private:
  static std::string WorkingDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) throw Failure(std::string("current directory: ") + std::strerror(errno));
      buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
  }

  static std::array<std::string, 26> DriveRoots() {
    std::array<std::string, 26> roots;
    std::string variable = "QUILLET_DRIVE_A";
    for (int d = 0; d < 26; ++d) {
      variable.back() = static_cast<char>('A' + d);
      if (const char* value = std::getenv(variable.c_str())) roots[d] = value;
    }
    return roots;
  }

  quillet::posix::NameResolver resolver_;
};

// A database name as quillet takes it from its command line: upper-cased,
// and no longer than the 8 bytes of its DATABASE.CFG field.
std::string DatabaseName(std::string_view argument) {
  const bool fits = !argument.empty() && argument.size() <= quillet::DatabaseConfig::kDatabaseName.width &&
                    argument.find_first_of("\\/:. ") == std::string_view::npos;
  if (!fits)
    throw Failure(std::string(argument) +
                  ": not a database name (1 to 8 characters, no blank, dot, colon or slash)");
  return quillet::ascii::UpperCased(argument);
}

Sources FromBoard(std::string_view argument) {
  const std::string database = DatabaseName(argument);
  const BoardNames names;
  const auto [pathsFile, pathsShown] = names.Resolve("SYSPATHS.CFG");
  quillet::SystemPaths paths;
  {
    struct stat status {};
    if (stat(pathsFile.c_str(), &status) != 0 || status.st_size == 0)
      throw Failure("SYSPATHS.CFG is missing: run quillet-catalogue in the board's main directory");
    const InputFile file(pathsFile, pathsShown);
    // A short record reads as zero bytes past its end, as for quillet.
    const std::uint64_t length = std::min<std::uint64_t>(file.size(), paths.bytes.size());
    file.ReadAt(0, std::span(paths.bytes).first(static_cast<std::size_t>(length)));
  }
  Sources sources;
  std::tie(sources.catalogue, sources.catalogueShown) = names.Resolve(paths.CatalogueOf(database));
  std::string store;
  std::tie(store, sources.storeShown) = names.Resolve(paths.StoreOf(database));
  sources.store = store;
  if (access(sources.catalogue.c_str(), F_OK) != 0 && errno == ENOENT)
    throw Failure(database + " has no catalogue: " + sources.catalogueShown +
                  " does not exist (no upload yet, or not a database of this board)");
  return sources;
}

// Why an entry's text does not lie in a store of `size` bytes, or nothing
// when it does. Offsets are 1-based; the sums are 64-bit, so no stored value
// wraps.
std::optional<std::string> OutsideStore(const quillet::FileEntry& entry, std::uint64_t size) {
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

// Prints the text with its CRs dropped, a block at a time.
void PrintText(const InputFile& store, std::uint64_t from, std::uint64_t length) {
  std::vector<std::uint8_t> block(64 * 1024);
  while (length > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, block.size()));
    store.ReadAt(from, std::span(block).first(n));
    for (std::size_t i = 0; i < n; ++i)
      if (block[i] != '\r') std::putchar(block[i]);
    from += n;
    length -= n;
  }
}

// Lists every entry; returns false when a description lies outside the
// store or the catalogue ends in part of an entry.
bool List(const Sources& sources) {
  using quillet::FileEntry;
  using quillet::TrimText;
  const InputFile catalogue(sources.catalogue, sources.catalogueShown);
  std::optional<InputFile> store;
  if (sources.store) store.emplace(*sources.store, sources.storeShown);

  bool allInStore = true;
  const std::uint64_t count = catalogue.size() / FileEntry::kLength;
  std::vector<std::uint8_t> record(FileEntry::kLength);
  for (std::uint64_t i = 0; i < count; ++i) {
    catalogue.ReadAt(i * FileEntry::kLength, record);
    const FileEntry entry = FileEntry::Decode(record);
    std::printf("entry %llu\n", static_cast<unsigned long long>(i + 1));
    std::printf("  file name          %s\n", TrimText(entry.fileName).c_str());
    std::printf("  database           %s\n", TrimText(entry.databaseName).c_str());
    std::printf("  file size          %d\n", entry.fileSize);
    std::printf("  upload number      %d\n", entry.sequenceNumber);
    std::printf("  uploaded by        %s\n", TrimText(entry.uploaderName).c_str());
    std::printf("  uploaded at        %s (%u)\n", TrimText(entry.uploadStamp).c_str(),
                static_cast<unsigned>(entry.uploadTime));
    std::printf("  short description  %s\n", TrimText(entry.shortDescription).c_str());
    std::printf("  description        offset %d, length %d\n", entry.descriptionOffset,
                entry.descriptionLength);
    if (!store) continue;
    if (const auto reason = OutsideStore(entry, store->size())) {
      std::printf("  (the description does not lie in the store: %s)\n", reason->c_str());
      allInStore = false;
      continue;
    }
    PrintText(*store, static_cast<std::uint64_t>(entry.descriptionOffset) - 1,
              static_cast<std::uint64_t>(entry.descriptionLength));
  }
  const std::uint64_t rest = catalogue.size() % FileEntry::kLength;
  if (rest != 0)
    std::printf("(%llu bytes of an incomplete entry at the end)\n",
                static_cast<unsigned long long>(rest));
  return allInStore && rest == 0;
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--help") {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("quillet-catalogue %.*s\n", static_cast<int>(quillet::kVersion.size()),
                quillet::kVersion.data());
    return 0;
  }
  const bool files = !args.empty() && args[0] == "--files";
  if (files ? (args.size() < 2 || args.size() > 3) : args.size() != 1) return Usage();
  if (!files && args[0].starts_with("-")) return Usage();

  try {
    Sources sources;
    if (files) {
      sources.catalogue = sources.catalogueShown = std::string(args[1]);
      if (args.size() == 3) sources.store = sources.storeShown = std::string(args[2]);
    } else {
      sources = FromBoard(args[0]);
    }
    const bool clean = List(sources);
    return std::fflush(stdout) == 0 && clean ? 0 : 1;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "quillet-catalogue: %s\n", error.what());
    return 1;
  }
}
