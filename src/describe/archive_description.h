// The description that an archive carries in FILE_ID.DIZ or DESC.SDI.
//
// Every format that packers write and libarchive reads is searched: ZIP,
// LZH, RAR (both generations), 7z, CAB, tar under any common compression,
// ISO 9660. The member must lie in the archive's top directory; its name
// is matched in any case, and FILE_ID.DIZ wins over DESC.SDI. Only that
// member is read, and only its first bytes. An archive costs at most the
// limits below to search, however large or hostile it is. Nothing here
// throws but std::bad_alloc, and nothing prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace quillet {

struct ArchiveLimits {
  // Headers read before the search gives up.
  std::uint64_t headers = 1000;
  // Bytes decompressed (the stream under a compression filter, and the
  // members passed over in formats that compress each member) before the
  // search gives up.
  std::uint64_t decompressed = 64 << 20;
  // The most bytes of the description member that are read.
  std::size_t textBytes = 16 << 10;
};

enum class ArchiveOutcome {
  kFound,       // `text` holds the member's first bytes
  kAbsent,      // the whole archive was read, and no member describes it
  kTooCostly,   // a limit was reached before a description member
  kUnreadable,  // not an archive that is read here, or damaged before one
};

struct ArchiveSearch {
  ArchiveOutcome outcome = ArchiveOutcome::kUnreadable;
  std::string text;
  // What the search cost: headers read, and bytes decompressed as counted
  // against ArchiveLimits::decompressed.
  std::uint64_t headers = 0;
  std::uint64_t decompressed = 0;
};

// Searches the archive in the file `archive` (which must be a regular
// file: anything else is kUnreadable), or in memory.
ArchiveSearch SearchArchive(const std::filesystem::path& archive, const ArchiveLimits& limits = {});
ArchiveSearch SearchArchive(std::span<const unsigned char> archive, const ArchiveLimits& limits = {});

// Returns the description member's first bytes, or nothing whatever the
// reason.
std::optional<std::string> DescriptionInArchive(const std::filesystem::path& archive,
                                                const ArchiveLimits& limits = {});

}  // namespace quillet
