/*
 * Cuts one fixed-length record out of a catalogue held in memory and turns its byte ranges into
 * fields, text at full width with its padding left on.
 */
#include "testing/entry_layout.h"

#include <stdexcept>

namespace quillet::testing {

EntryFields DecodeEntry(const std::vector<std::uint8_t>& catalogue, std::size_t index) {
  const std::size_t at = index * kEntryLength;
  if (at + kEntryLength > catalogue.size()) throw std::out_of_range("no such entry");
  auto text = [&](std::size_t offset, std::size_t width) {
    return std::string(catalogue.begin() + static_cast<std::ptrdiff_t>(at + offset),
                       catalogue.begin() + static_cast<std::ptrdiff_t>(at + offset + width));
  };
  auto number = [&](std::size_t offset) {
    std::uint32_t value = 0;
    // Lowest byte first, whatever the host's own order: 2C 01 00 00 gives 0x2C + (1 << 8) = 300.
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{catalogue[at + offset + i]} << (8 * i);
    return static_cast<std::int32_t>(value);
  };
  return EntryFields{text(8, 40),  number(252),   number(256), text(268, 64), text(334, 40),
                     number(378),  text(382, 12), text(470, 8), number(478),  number(482)};
}

}  // namespace quillet::testing
