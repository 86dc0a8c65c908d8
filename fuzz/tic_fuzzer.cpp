// Any bytes, read as a TIC and as an areas file, give bounded results and
// never crash.
//
// The seeds in corpus/tic are TICs as tossers write them (CR LF and LF,
// lower-case keywords, several Ldesc lines, an unknown keyword) and an
// areas file with comments and links.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tic/tic_areas.h"
#include "tic/tic_file.h"

namespace {

using namespace quillet;

void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TicReading reading = ReadTic(text);
  Require(reading.tic.has_value() == reading.bad.empty());
  if (reading.tic) {
    const Tic& tic = *reading.tic;
    Require(size <= kMaxTicBytes);
    Require(!tic.area.empty() && !tic.file.empty());
    // A File never leads out of its directory.
    Require(tic.file.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos);
    Require(tic.file.find("..") == std::string::npos);
    for (const std::string& line : tic.ldesc) Require(line.size() <= kMaxTicLine);
    Require(tic.desc.size() <= kMaxTicLine);
  }
  const TicAreasReading areas = ReadTicAreas(text);
  for (const auto& [tag, database] : areas.areas.areas) {
    Require(!tag.empty() && !database.empty());
    Require(areas.areas.DatabaseOf(tag).has_value());
  }
  for (const TicLink& link : areas.areas.links) Require(areas.areas.LinkOf(link.address) != nullptr);
  return 0;
}
