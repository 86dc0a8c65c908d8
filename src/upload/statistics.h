// Counting the upload in the board's statistics.
#pragma once

#include <cstdint>

#include "support/record_file.h"
#include "support/records.h"

namespace quillet {

// Adds `count` (one upload, or a batch) to both upload counters of record 1
// of STATHIVE.DAT and writes the record back, every other byte as it was.
// Raises the file layer's errors.
void CountUpload(BoardFiles& files, const SystemPaths& paths, std::int32_t count = 1);

}  // namespace quillet
