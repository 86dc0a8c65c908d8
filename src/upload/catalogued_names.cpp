/*
 * Collects the file names of a database's catalogue into a set, and compares two files byte for
 * byte. Names are stored and looked up through one key, so both sides are trimmed and upper-cased
 * alike. ComparePlaced first rules out a missing or empty placed file, then has SameBytes open
 * both files, compare their lengths and read them in step.
 */
#include "upload/catalogued_names.h"

#include <algorithm>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "support/records.h"
#include "support/run_end.h"
#include "support/text_field.h"

namespace quillet {
namespace {

std::string Key(std::string_view fileName) { return ascii::UpperCased(TrimText(fileName)); }

}  // namespace

CataloguedNames CataloguedNames::Read(BoardFiles& files, const Configuration& config) {
  CataloguedNames names;
  Host& host = files.host();
  auto opened = host.OpenExisting(config.paths.CatalogueOf(config.databaseName));
  // Only a missing catalogue counts as empty; any other error is raised below, not taken for a
  // catalogue without names.
  if (!opened && opened.error().number == dos_error::kFileNotFound) return names;
  const OpenedFile catalogue = Check(std::move(opened));
  // Many entries a read, so that a large catalogue costs a few reads.
  std::vector<std::uint8_t> chunk(std::size_t{256} * FileEntry::kLength);
  // Holds a read error until the catalogue is closed, since raising it inside the loop would leave
  // the file open.
  Expected<void> read;
  for (std::uint64_t at = 0;; at += chunk.size()) {
    const auto got = host.ReadAt(catalogue.id, at, chunk);
    if (!got) {
      read = got.error();
      break;
    }
    // The chunk is a whole number of entries, so none straddles two reads; an incomplete one at
    // the end is skipped.
    for (std::size_t start = 0; start + FileEntry::kLength <= *got; start += FileEntry::kLength)
      names.Add(FileEntry::Decode(std::span(chunk).subspan(start, FileEntry::kLength)).fileName);
    if (*got < chunk.size()) break;
  }
  // Only read: a failing close loses nothing.
  (void)host.Close(catalogue.id);
  Check(read);
  return names;
}

bool CataloguedNames::Contains(std::string_view fileName) const {
  return names_.contains(Key(fileName));
}

void CataloguedNames::Add(std::string_view fileName) { names_.insert(Key(fileName)); }

PlacedCopy ComparePlaced(Host& host, const Configuration& config, std::string_view source,
                         std::string_view baseName) {
  const std::string placed = config.database.FileNamed(baseName);
  const auto there = host.Identify(placed);
  if (!there || there->size == 0) return PlacedCopy::kNone;
  // A failed open or read, of the source too, also gives kOther.
  return SameBytes(host, source, placed) ? PlacedCopy::kSame : PlacedCopy::kOther;
}

bool SameBytes(Host& host, std::string_view a, std::string_view b) {
  const auto left = host.OpenExisting(a);
  if (!left) return false;
  const auto right = host.OpenExisting(b);
  const bool same = right && left->status.size == right->status.size &&
                    SameBytes(host, left->id, right->id, left->status.size);
  // Only read: a failing close loses nothing.
  (void)host.Close(left->id);
  if (right) (void)host.Close(right->id);
  return same;
}

bool SameBytes(Host& host, FileId a, FileId b, std::uint64_t size) {
  std::vector<std::uint8_t> x(1 << 16), y(1 << 16);
  for (std::uint64_t at = 0;; at += x.size()) {
    const auto l = host.ReadAt(a, at, x);
    const auto r = host.ReadAt(b, at, y);
    if (!l || !r || *l != *r ||
        !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(*l), y.begin()))
      return false;
    // A file of exactly 65536 bytes fills the first read and ends on a second of 0: 65536 + 0 ==
    // size.
    if (*l < x.size()) return at + *l == size;
  }
}

}  // namespace quillet
