#include "tic/file_reads.h"

#include <zlib.h>

#include <vector>

#include "upload/catalogued_names.h"

namespace quillet::tic_run {

std::string InDirectory(const std::string& directory, std::string_view name) {
  return directory + (directory.ends_with('\\') ? "" : "\\") + std::string(name);
}

// The whole file `name` names, up to `limit` bytes and one more.
Expected<std::string> ReadWhole(Host& host, std::string_view name, std::size_t limit) {
  auto opened = host.OpenExisting(name);
  if (!opened) return opened.error();
  std::string text;
  std::vector<std::uint8_t> block(1 << 16);
  for (std::uint64_t at = 0; text.size() <= limit;) {
    const auto got = host.ReadAt(opened->id, at, block);
    if (!got) {
      (void)host.Close(opened->id);
      return got.error();
    }
    if (*got == 0) break;
    text.append(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got));
    at += *got;
  }
  // Only read: a failing close loses nothing.
  (void)host.Close(opened->id);
  return text;
}

Expected<Measured> Measure(Host& host, FileId file) {
  Measured measured;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<std::uint8_t> block(1 << 16);
  while (true) {
    const auto got = host.ReadAt(file, measured.size, block);
    if (!got) return got.error();
    if (*got == 0) break;
    crc = crc32(crc, block.data(), static_cast<uInt>(*got));
    measured.size += *got;
  }
  measured.crc = static_cast<std::uint32_t>(crc);
  return measured;
}

// The same, of the file `name` names.
Expected<Measured> Measure(Host& host, std::string_view name) {
  auto opened = host.OpenExisting(name);
  if (!opened) return opened.error();
  auto measured = Measure(host, opened->id);
  // Only read: a failing close loses nothing.
  (void)host.Close(opened->id);
  return measured;
}

// Whether the file `name` names holds the `size` bytes of the open file
// `held`, and no more; false where either cannot be read.
bool HoldsTheHeldBytes(Host& host, FileId held, std::uint64_t size, std::string_view name) {
  const auto other = host.OpenExisting(name);
  if (!other) return false;
  const bool same = other->status.size == size && SameBytes(host, held, other->id, size);
  (void)host.Close(other->id);
  return same;
}

}  // namespace quillet::tic_run
