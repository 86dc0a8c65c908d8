#include "describe/archive_description.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <cerrno>
#include <string_view>
#include <vector>

#include "describe/archive_signature.h"
#include "platform/ascii.h"

namespace quillet {
namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

Reader NewReader() {
  Reader reader(archive_read_new(), &archive_read_free);
  if (!reader) throw std::bad_alloc();
  archive* a = reader.get();
  // The formats that packers write, and no others: mtree, for one, names
  // host files that its reader would open and hand back as members.
  archive_read_support_format_7zip(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_iso9660(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_zip(a);
  // Only filters that the library decompresses itself. Where it lacks one,
  // registering it answers ARCHIVE_WARN and sets up an outside program
  // instead, which a hostile file must not start: each is tried on a
  // reader of its own first, once, and registered only where that
  // answered ARCHIVE_OK.
  using Register = int (*)(archive*);
  static const std::vector<Register> usable = [] {
    std::vector<Register> found;
    for (const Register filter :
         {&archive_read_support_filter_bzip2, &archive_read_support_filter_compress,
          &archive_read_support_filter_gzip, &archive_read_support_filter_lzip,
          &archive_read_support_filter_lzma, &archive_read_support_filter_xz,
          &archive_read_support_filter_zstd}) {
      const Reader trial(archive_read_new(), &archive_read_free);
      if (trial && filter(trial.get()) == ARCHIVE_OK) found.push_back(filter);
    }
    return found;
  }();
  for (const Register filter : usable) filter(a);
  return reader;
}

// 2 for FILE_ID.DIZ, 1 for DESC.SDI, 0 for any other member.
int Rank(archive_entry* entry) {
  if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
    return 0;
  }
  const char* pathname = archive_entry_pathname(entry);
  if (pathname == nullptr) return 0;
  std::string_view name(pathname);
  // Tar and ISO writers often store top-level names as "./NAME" or "/NAME".
  for (;;) {
    if (name.starts_with("./")) {
      name.remove_prefix(2);
    } else if (name.starts_with("/")) {
      name.remove_prefix(1);
    } else {
      break;
    }
  }
  if (ascii::EqualsIgnoringCase(name, "FILE_ID.DIZ")) return 2;
  if (ascii::EqualsIgnoringCase(name, "DESC.SDI")) return 1;
  return 0;
}

// Formats whose members are compressed one by one: passing over a member
// may mean decompressing it, which no stream counter sees.
bool CompressesMembers(archive* a) {
  switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_7ZIP:
    case ARCHIVE_FORMAT_CAB:
    case ARCHIVE_FORMAT_LHA:
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
    case ARCHIVE_FORMAT_ZIP:
      return true;
    default:
      return false;
  }
}

class Search {
 public:
  // `seeks` tells whether the reader has sought in the archive since it
  // was opened: a ZIP whose reader has is read by its central directory.
  Search(archive* a, const ArchiveLimits& limits, std::function<bool()> seeks = {})
      : a_(a), limits_(limits), seeks_(std::move(seeks)) {}

  ArchiveSearch Run() {
    ArchiveSearch result;
    result.outcome = Walk(result);
    result.decompressed = Decompressed();
    if (result.outcome != ArchiveOutcome::kFound && haveSdi_) {
      result.outcome = ArchiveOutcome::kFound;
      result.text = std::move(sdi_);
    }
    if (result.outcome != ArchiveOutcome::kFound) result.text.clear();
    if (result.outcome == ArchiveOutcome::kUnreadable) result.fault = fault_;
    return result;
  }

 private:
  ArchiveOutcome Walk(ArchiveSearch& result) {
    for (;;) {
      if (result.headers >= limits_.headers) return ArchiveOutcome::kTooCostly;
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(a_, &entry);
      if (status == ARCHIVE_EOF) return ArchiveOutcome::kAbsent;
      if (status < ARCHIVE_WARN) {
        // An archive that was recognised, and stops before its end.
        if (result.headers > 0 || archive_format(a_) != 0) fault_ = ArchiveFault::kDamaged;
        return ArchiveOutcome::kUnreadable;
      }
      ++result.headers;
      if (Decompressed() > limits_.decompressed) return ArchiveOutcome::kTooCostly;

      const int rank = Rank(entry);
      if (rank == 2) {
        if (!ReadText(result.text)) return Unread(entry);
        return ArchiveOutcome::kFound;
      }
      if (rank == 1 && !haveSdi_) {
        if (!ReadText(sdi_)) return Unread(entry);
        haveSdi_ = true;
        continue;
      }
      if (const auto passed = PassOver(entry); passed != ArchiveOutcome::kFound) {
        if (passed == ArchiveOutcome::kUnreadable) fault_ = ArchiveFault::kDamaged;
        return passed;
      }
    }
  }

  // A description member that could not be read: encrypted, or damaged.
  ArchiveOutcome Unread(archive_entry* entry) {
    fault_ = archive_entry_is_data_encrypted(entry) ? ArchiveFault::kEncrypted : ArchiveFault::kDamaged;
    return ArchiveOutcome::kUnreadable;
  }

  // Whether the archive is a ZIP read by its central directory: each
  // member's header is sought from there, so passing a member reads
  // nothing of it and decompresses nothing.
  bool ReadByCentralDirectory() const {
    return (archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP &&
           archive_filter_count(a_) <= 1 && seeks_ && seeks_();
  }

  // Moves past the member's data; kFound means "went on".
  ArchiveOutcome PassOver(archive_entry* entry) {
    const bool sought = ReadByCentralDirectory();
    const bool compressed = CompressesMembers(a_) && !sought;
    // libarchive 3.6 loses its place in a solid 7z folder after a skip, so
    // 7z members are read through, which costs what the skip would.
    const bool skips = (archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_7ZIP;
    // Passing a member of an archive stored as it is costs a seek at most.
    const bool costs = compressed || archive_filter_count(a_) > 1;
    if (archive_entry_size_is_set(entry)) {
      const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      // Judged before the work is done.
      if (costs && (size > limits_.decompressed || Decompressed() + size > limits_.decompressed)) {
        return ArchiveOutcome::kTooCostly;
      }
      if (skips) {
        if (compressed) members_ += size;
        if (archive_read_data_skip(a_) < ARCHIVE_WARN) return ArchiveOutcome::kUnreadable;
        return ArchiveOutcome::kFound;
      }
    }
    // Read through, counted as it goes: a member of unknown size may hold
    // more than its archive says.
    std::array<char, 64 << 10> buffer;
    for (;;) {
      const la_ssize_t got = archive_read_data(a_, buffer.data(), buffer.size());
      if (got == 0) return ArchiveOutcome::kFound;
      if (got < 0) return ArchiveOutcome::kUnreadable;
      if (compressed) members_ += static_cast<std::uint64_t>(got);
      if (Decompressed() > limits_.decompressed) return ArchiveOutcome::kTooCostly;
    }
  }

  // Reads the member's first limits_.textBytes bytes into `text`.
  bool ReadText(std::string& text) {
    text.assign(limits_.textBytes, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
      const la_ssize_t got = archive_read_data(a_, text.data() + have, text.size() - have);
      if (got < 0) return false;
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    text.resize(have);
    return true;
  }

  std::uint64_t Decompressed() const {
    // Filter 0 is the stream that the format reads; with no compression
    // filter under it, that stream is the file and costs no decompression.
    const la_int64_t stream = archive_filter_count(a_) > 1 ? archive_filter_bytes(a_, 0) : 0;
    return static_cast<std::uint64_t>(std::max<la_int64_t>(stream, 0)) + members_;
  }

  archive* a_;
  const ArchiveLimits& limits_;
  std::function<bool()> seeks_;
  std::uint64_t members_ = 0;
  std::string sdi_;
  bool haveSdi_ = false;
  ArchiveFault fault_ = ArchiveFault::kNone;
};

// An archive read through the host, or from memory: libarchive asks for
// blocks, skips and seeks, and each becomes a read at this stream's own
// position.
class HostStream {
 public:
  HostStream(Host& host, FileId file, std::uint64_t length)
      : host_(&host), file_(file), length_(length) {}
  explicit HostStream(std::span<const unsigned char> bytes)
      : length_(bytes.size()), bytes_(bytes) {}

  // The file's first block (all of a short file), read now and served to
  // the reader again; empty where it could not be read.
  std::span<const std::uint8_t> Head() {
    if (host_ == nullptr)
      return bytes_.first(static_cast<std::size_t>(std::min<std::uint64_t>(length_, kBlock)));
    if (first_.size == 0 && length_ > 0) {
      first_.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, length_)));
      const auto got = host_->ReadAt(file_, 0, first_.bytes);
      if (!got) return {};
      if (*got < first_.bytes.size()) end_ = *got;
      first_.at = 0;
      first_.size = *got;
    }
    return std::span<const std::uint8_t>(first_.bytes.data(), first_.size);
  }

  // Sets the callbacks and opens the archive; returns what the open did.
  int Open(archive* a) {
    archive_read_set_read_callback(a, &HostStream::Read);
    archive_read_set_skip_callback(a, &HostStream::Skip);
    archive_read_set_seek_callback(a, &HostStream::Seek);
    archive_read_set_close_callback(a, &HostStream::Close);
    archive_read_set_callback_data(a, this);
    const int opened = archive_read_open1(a);
    seeksAtOpen_ = seeks_;
    return opened;
  }
  // Whether the reader has sought since the archive was opened.
  bool SoughtSinceOpen() const { return seeks_ > seeksAtOpen_; }

  static la_ssize_t Read(archive* a, void* self, const void** block) {
    auto& stream = *static_cast<HostStream*>(self);
    if (stream.host_ == nullptr) {
      const std::uint64_t at = std::min<std::uint64_t>(stream.position_, stream.length_);
      const std::size_t size = static_cast<std::size_t>(
          std::min<std::uint64_t>(stream.length_ - at, std::uint64_t{64} << 10));
      *block = stream.bytes_.data() + at;
      stream.position_ = at + size;
      return static_cast<la_ssize_t>(size);
    }
    // The ZIP reader comes back to bytes it has read (the first block after
    // its bid and to reach the first member, the central directory after
    // seeking to the end): bytes of the first block, and of the block last
    // read, are served from them again, and nothing is read again past the
    // end that a short read of this descriptor found.
    for (Kept* kept : {&stream.first_, &stream.last_}) {
      if (kept->size == 0 || stream.position_ < kept->at ||
          stream.position_ >= kept->at + kept->size)
        continue;
      const auto skip = static_cast<std::size_t>(stream.position_ - kept->at);
      stream.position_ = kept->at + kept->size;
      *block = kept->bytes.data() + skip;
      return static_cast<la_ssize_t>(kept->size - skip);
    }
    if (stream.end_ && stream.position_ >= *stream.end_) return 0;
    // Nothing is read past the length the open found: a read that would
    // only find the end is not made (a file that grew meanwhile is told by
    // its length, after the copy).
    if (stream.position_ >= stream.length_) return 0;
    Kept& into = stream.position_ == 0 ? stream.first_ : stream.last_;
    into.bytes.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(kBlock, stream.length_ - stream.position_)));
    const auto got = stream.host_->ReadAt(stream.file_, stream.position_, into.bytes);
    if (!got) {
      into.size = 0;
      archive_set_error(a, EIO, "the host could not read the archive");
      return ARCHIVE_FATAL;
    }
    if (*got < into.bytes.size()) stream.end_ = stream.position_ + *got;
    into.at = stream.position_;
    into.size = *got;
    stream.position_ += *got;
    *block = into.bytes.data();
    return static_cast<la_ssize_t>(*got);
  }

  static la_int64_t Skip(archive*, void* self, la_int64_t request) {
    auto& stream = *static_cast<HostStream*>(self);
    if (request <= 0 || stream.position_ >= stream.length_) return 0;
    const std::uint64_t skipped =
        std::min(static_cast<std::uint64_t>(request), stream.length_ - stream.position_);
    stream.position_ += skipped;
    return static_cast<la_int64_t>(skipped);
  }

  static la_int64_t Seek(archive*, void* self, la_int64_t offset, int whence) {
    auto& stream = *static_cast<HostStream*>(self);
    la_int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<la_int64_t>(stream.position_);
    if (whence == SEEK_END) base = static_cast<la_int64_t>(stream.length_);
    const la_int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    stream.position_ = static_cast<std::uint64_t>(target);
    ++stream.seeks_;
    return target;
  }

  // The file is the caller's to close.
  static int Close(archive*, void*) { return ARCHIVE_OK; }

 private:
  Host* host_ = nullptr;  // none: the archive is `bytes_`
  FileId file_ = -1;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
  // A block read from the file: `size` bytes of `bytes`, read at `at`.
  struct Kept {
    std::vector<std::uint8_t> bytes;
    std::uint64_t at = 0;
    std::size_t size = 0;
  };
  static constexpr std::size_t kBlock = 64 << 10;
  Kept first_;  // the block at the start
  Kept last_;   // the block last read elsewhere
  std::optional<std::uint64_t> end_;  // where a short read ended
  std::span<const unsigned char> bytes_;
  std::uint64_t seeks_ = 0;
  std::uint64_t seeksAtOpen_ = 0;
};

ArchiveSearch SearchOpened(archive* a, HostStream& stream, const ArchiveLimits& limits) {
  if (stream.Open(a) < ARCHIVE_WARN) return {};
  return Search(a, limits, [&stream] { return stream.SoughtSinceOpen(); }).Run();
}

// Reads every member through; the reason it could not, or empty.
std::string ReadThrough(archive* a, int opened, std::uint64_t limit) {
  if (opened < ARCHIVE_WARN) return {};
  std::array<char, 64 << 10> buffer;
  std::uint64_t read = 0;
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN) {
      // Not recognised at all: no archive, which passes.
      if (first && archive_format(a) == 0) return {};
      return std::string("damaged archive: ") + (archive_error_string(a) ? archive_error_string(a) : "unreadable");
    }
    if (archive_entry_is_data_encrypted(entry)) return "encrypted archive";
    for (;;) {
      const la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
      if (got == 0) break;
      if (got < 0) {
        if (archive_entry_is_encrypted(entry)) return "encrypted archive";
        return std::string("damaged archive: ") +
               (archive_error_string(a) ? archive_error_string(a) : "unreadable");
      }
      read += static_cast<std::uint64_t>(got);
      if (read > limit) return "too large to test";
    }
  }
}

}  // namespace

ArchiveTest TestArchive(Host& host, std::string_view file, std::uint64_t decompressedLimit) {
  const auto opened = host.OpenExisting(file);
  if (!opened) return {};
  std::string reason;
  {
    HostStream stream(host, opened->id, opened->status.size);
    Reader reader = NewReader();
    archive* a = reader.get();
    reason = ReadThrough(a, stream.Open(a), decompressedLimit);
  }
  (void)host.Close(opened->id);
  return ArchiveTest{reason.empty(), reason};
}

ArchiveSearch SearchArchive(Host& host, std::string_view file, const ArchiveLimits& limits) {
  // The host opens regular files only, and never blocks on anything else.
  const auto opened = host.OpenExisting(file);
  if (!opened) return {};
  ArchiveSearch result = SearchArchive(host, opened->id, opened->status.size, limits);
  // Nothing was written: a failing close changes nothing that was read.
  (void)host.Close(opened->id);
  return result;
}

ArchiveSearch SearchArchive(Host& host, FileId file, std::uint64_t length,
                            const ArchiveLimits& limits) {
  HostStream stream(host, file, length);
  // What the reader could not take it is not set up for: no archive.
  if (!MayBeArchive(stream.Head(), length)) return {};
  Reader reader = NewReader();
  return SearchOpened(reader.get(), stream, limits);
}

ArchiveSearch SearchArchive(std::span<const unsigned char> bytes, const ArchiveLimits& limits) {
  HostStream stream(bytes);
  Reader reader = NewReader();
  return SearchOpened(reader.get(), stream, limits);
}

std::optional<std::string> DescriptionInArchive(Host& host, std::string_view file,
                                                const ArchiveLimits& limits) {
  ArchiveSearch search = SearchArchive(host, file, limits);
  if (search.outcome != ArchiveOutcome::kFound) return std::nullopt;
  return std::move(search.text);
}

}  // namespace quillet
