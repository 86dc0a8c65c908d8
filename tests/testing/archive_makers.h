// Archives for the tests, made in memory: ZIP, LZH, RAR and CAB byte by byte
// from their published layouts (stored members only), the rest through
// libarchive's writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::test_archives {

struct Member {
  std::string name;
  std::string data;
  // Zero bytes written after `data`, for members too large to hold.
  std::uint64_t zeros = 0;
  // StoredZip only: the member is encrypted with the traditional PKWARE
  // cipher under kPassphrase.
  bool encrypted = false;
};
using Members = std::vector<Member>;

std::uint32_t Crc32(std::string_view bytes);
// The CRC-16 of LHA and ARC (polynomial 0xA001, reflected).
std::uint16_t Crc16(std::string_view bytes);

// The passphrase the encrypted test archives are made with.
inline constexpr const char* kPassphrase = "quillet";

// Stored members; a member's `zeros` must be 0.
std::string StoredZip(const Members& members);
// A stored ZIP written to `file`, where a member's `zeros` are left as a
// hole (a sparse file), so that a member of many MiB costs no disk.
void WriteStoredZip(const std::filesystem::path& file, const Members& members);
// Level-0 headers, method -lh0-.
std::string StoredLzh(const Members& members);
// The format of RAR 1.5 to 4, method "store".
std::string StoredRar(const Members& members);
// A cabinet of one uncompressed folder in one data block (at most 32 KiB).
std::string StoredCab(const Members& members);

// kEncryptedZip: every member, marked `encrypted` or not, deflated and
// encrypted by libarchive with the traditional PKWARE cipher under
// kPassphrase; the other formats take no encrypted member.
enum class Written { kTar, kTarGz, kSevenZip, kIso9660, kDeflatedZip, kEncryptedZip };
std::string WrittenByLibarchive(Written format, const Members& members);

inline std::span<const unsigned char> AsBytes(std::string_view bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

}  // namespace quillet::test_archives
