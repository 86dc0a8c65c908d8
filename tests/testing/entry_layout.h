// The catalogue entry as the tests read it back, with offsets of their own,
// so that a wrong field in the program's layout fails a test instead of
// passing everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::testing {

inline constexpr std::size_t kEntryLength = 582;

struct EntryFields {
  std::string uploaderName;
  std::int32_t uploadTime;
  std::int32_t sequenceNumber;
  std::string shortDescription;
  std::string uploadStamp;
  std::int32_t fileSize;
  std::string fileName;
  std::string databaseName;
  std::int32_t descriptionOffset;
  std::int32_t descriptionLength;
};

// Entry `index` (from 0) of a catalogue; throws std::out_of_range when the
// catalogue does not hold all of it.
EntryFields DecodeEntry(const std::vector<std::uint8_t>& catalogue, std::size_t index);

}  // namespace quillet::testing
