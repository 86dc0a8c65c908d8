// Whether a file's first bytes could be any archive the description
// search reads: a file that cannot is not handed to the archive reader at
// all, which spares making one (a few dozen KiB set up for each file) for
// the many uploads that are no archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillet {

// The longest file judged by its bytes alone; a longer one may always be
// an archive (a disc image's descriptor lies past 32 KiB, a self-extracting
// archive's anywhere).
inline constexpr std::uint64_t kLongestJudgedFile = 32 << 10;

// False only where no format or filter the reader is set up with could
// take a file of `length` bytes whose first bytes are `head` (all of them,
// for a file up to kLongestJudgedFile): each test is looser than the
// reader's own, so that the answer spares work and never an archive.
bool MayBeArchive(std::span<const std::uint8_t> head, std::uint64_t length);

}  // namespace quillet
