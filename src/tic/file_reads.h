// How the TIC tosser reads a file: a TIC whole, an arrived file measured
// (its length and CRC-32), and held against another file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace quillet::tic_run {

// `name` in the DOS directory `directory`.
std::string InDirectory(const std::string& directory, std::string_view name);

// The whole file `name` names, up to `limit` bytes and one more.
Expected<std::string> ReadWhole(Host& host, std::string_view name, std::size_t limit);

// The length and CRC-32 of a file, read to its end.
struct Measured {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};
// Of the open file `file`.
Expected<Measured> Measure(Host& host, FileId file);
// Of the file `name` names.
Expected<Measured> Measure(Host& host, std::string_view name);

// Whether the file `name` names holds the `size` bytes of the open file
// `held`, and no more; false where either cannot be read.
bool HoldsTheHeldBytes(Host& host, FileId held, std::uint64_t size, std::string_view name);

}  // namespace quillet::tic_run
