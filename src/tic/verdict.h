// The TIC tosser's pure checks: each holds a TIC against what the areas
// file or its file says, and returns why the TIC is bad, empty where it
// passes.
#pragma once

#include <string>
#include <utility>

#include "tic/file_reads.h"
#include "tic/tic_areas.h"
#include "tic/tic_file.h"

namespace quillet::tic_run {

// Whether the TIC is from a link of the areas file, with its password
// (none is asked where the areas file names no links).
std::string LinkVerdict(const TicAreas& areas, const Tic& tic);

// Whether the file is the one the TIC describes: its length, its CRC-32,
// and not empty.
std::string MeasuredVerdict(const Tic& tic, const Measured& measured);

// The file's descriptions as the catalogue stores them (short, long): the
// TIC's Desc, else its first LDesc line; its LDesc lines, else its Desc.
std::pair<std::string, std::string> DescriptionsOf(const Tic& tic);

}  // namespace quillet::tic_run
