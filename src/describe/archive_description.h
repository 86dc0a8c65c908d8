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
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace quillet {

struct ArchiveLimits {
  // Headers read before the search gives up.
  std::uint64_t headers = 1000;
  // Bytes decompressed (the stream under a compression filter, and the
  // members passed over in formats that compress each member) before the
  // search gives up. A ZIP read by its central directory passes members
  // by seeking, which decompresses nothing and costs nothing here.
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

// Why an archive that was recognised gave no description.
enum class ArchiveFault {
  kNone,
  kDamaged,    // libarchive stopped with an error before the end of its headers
  kEncrypted,  // the description member is encrypted
};

struct ArchiveSearch {
  ArchiveOutcome outcome = ArchiveOutcome::kUnreadable;
  std::string text;
  // For kUnreadable: kNone where the file is no archive read here.
  ArchiveFault fault = ArchiveFault::kNone;
  // What the search cost: headers read, and bytes decompressed as counted
  // against ArchiveLimits::decompressed.
  std::uint64_t headers = 0;
  std::uint64_t decompressed = 0;
};

// Searches the archive in the file the DOS name `archive` names, read
// through the host (which seeks, so a ZIP is read by its central
// directory), or in memory. A file that is no regular file, cannot be
// opened or fails a read is kUnreadable.
ArchiveSearch SearchArchive(Host& host, std::string_view archive, const ArchiveLimits& limits = {});
// The same search in the archive the caller holds open as `file`, of
// `length` bytes as its open found; the caller closes it.
ArchiveSearch SearchArchive(Host& host, FileId file, std::uint64_t length,
                            const ArchiveLimits& limits = {});
ArchiveSearch SearchArchive(std::span<const unsigned char> archive, const ArchiveLimits& limits = {});

// Returns the description member's first bytes, or nothing whatever the
// reason.
std::optional<std::string> DescriptionInArchive(Host& host, std::string_view archive,
                                                const ArchiveLimits& limits = {});

// What reading a whole archive found.
struct ArchiveTest {
  bool passed = true;
  // Why it did not pass: "damaged archive: ...", "encrypted archive",
  // "too large to test".
  std::string reason;
};

// Reads every member of the archive in the file `archive` names to its
// end, through the host, as the description search reads it. A file that
// is no archive read here passes; one that cannot be opened passes too,
// for its copy to report. Reading stops past `decompressedLimit` bytes,
// so that a hostile archive cannot keep it going forever.
ArchiveTest TestArchive(Host& host, std::string_view archive,
                        std::uint64_t decompressedLimit = std::uint64_t{16} << 30);

}  // namespace quillet
