#include "describe/archive_signature.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace quillet {
namespace {

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// "PK\x05\x06" (the end of a ZIP's central directory) or "PK\x06" (the
// ZIP64 record and its locator) anywhere, in one pass.
bool HoldsZipEnd(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* at = bytes.data();
  const std::uint8_t* const end = at + bytes.size();
  while (end - at >= 3) {
    at = static_cast<const std::uint8_t*>(
        std::memchr(at, 'P', static_cast<std::size_t>(end - at - 2)));
    if (at == nullptr) return false;
    if (at[1] == 'K' && (at[2] == 6 || (at[2] == 5 && end - at >= 4 && at[3] == 6))) return true;
    ++at;
  }
  return false;
}

std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A tar header: its checksum field (octal, or base-256) matches the sum of
// its bytes, counted unsigned or signed, with the field as blanks; or the
// block of zeros that ends a tar.
bool MayBeTarHeader(std::span<const std::uint8_t> head) {
  if (head.size() < 512) return false;
  constexpr std::size_t kField = 148, kFieldEnd = 156;
  // The sums of the whole block (one plain loop, which the compiler
  // vectorizes), then the field's bytes taken out and blanks put in.
  long unsignedSum = 0, signedSum = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    unsignedSum += head[i];
    signedSum += static_cast<signed char>(head[i]);
  }
  // A block of zeros ends a tar: alone, it is an empty one.
  if (unsignedSum == 0) return true;
  for (std::size_t i = kField; i < kFieldEnd; ++i) {
    unsignedSum += 32 - head[i];
    signedSum += 32 - static_cast<signed char>(head[i]);
  }
  long octal = 0;
  std::size_t i = kField;
  while (i < kFieldEnd && (head[i] == ' ' || head[i] == '\t')) ++i;
  for (; i < kFieldEnd && head[i] >= '0' && head[i] <= '7'; ++i) octal = octal * 8 + (head[i] - '0');
  long base256 = head[kField] & 0x3F;
  for (std::size_t j = kField + 1; j < kFieldEnd; ++j) base256 = (base256 << 8) | head[j];
  for (const long stated : {octal, base256})
    if (stated == unsignedSum || stated == signedSum) return true;
  return false;
}

// A raw LZMA stream: a properties byte the format allows and a dictionary
// size of whole 4 KiB, at most 128 MiB.
bool MayBeLzma(std::span<const std::uint8_t> head) {
  if (head.size() < 14 || head[0] > (4 * 5 + 4) * 9 + 8) return false;
  const std::uint32_t dictionary = Le32(head, 1);
  return dictionary != 0 && (dictionary & 0xFFF) == 0 && dictionary <= 0x08000000;
}

}  // namespace

bool MayBeArchive(std::span<const std::uint8_t> head, std::uint64_t length) {
  if (length > kLongestJudgedFile || head.size() < length) return true;
  // Self-extracting archives of every kind the reader finds inside them.
  if (StartsWith(head, "MZ") || StartsWith(head, "\x7f" "ELF")) return true;
  // ZIP: a local or central header first, or an end of the central
  // directory (or its ZIP64 forms) anywhere.
  if (StartsWith(head, "PK")) return true;
  if (HoldsZipEnd(head)) return true;
  for (const std::string_view magic :
       {std::string_view("7z\xbc\xaf\x27\x1c", 6), std::string_view("Rar!"), std::string_view("MSCF"),
        // Filters, whose output is judged again.
        std::string_view("\x1f\x8b"), std::string_view("\x1f\x9d"), std::string_view("BZh"),
        std::string_view("\xfd" "7zXZ"), std::string_view("LZIP"),
        std::string_view("\x28\xb5\x2f\xfd", 4)})
    if (StartsWith(head, magic)) return true;
  // A zstd skippable frame: 0x184D2A50 to 0x184D2A5F.
  if (head.size() >= 4 && (Le32(head, 0) & 0xFFFFFFF0u) == 0x184D2A50u) return true;
  // LHA: "-lh5-" and its kin at offset 2.
  if (head.size() >= 7 && head[2] == '-' && head[6] == '-') return true;
  return MayBeTarHeader(head) || MayBeLzma(head);
}

}  // namespace quillet
