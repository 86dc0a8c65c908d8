// A TIC: the text file a mailer delivers beside each file of a file echo,
// naming the echo, the file, its size, its CRC-32 and its descriptions.
//
// One keyword and its value a line, keywords in any case, lines ending in
// CR LF or LF. Keywords this reader does not know are kept aside, not
// refused. Nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// A larger TIC, or a longer line, is refused as hostile.
inline constexpr std::size_t kMaxTicBytes = 64 * 1024;
inline constexpr std::size_t kMaxTicLine = 4 * 1024;

struct Tic {
  std::string area;         // the echo's tag
  std::string areaDesc;
  std::string origin;
  std::string from;         // the link that sent it
  std::string to;
  std::string file;         // the file's name in the inbound directory
  std::string longName;     // Lfile or Fullname
  std::string replaces;
  std::string magic;
  std::string desc;
  std::vector<std::string> ldesc;
  std::optional<std::uint64_t> size;
  std::uint32_t crc = 0;
  std::string date;
  std::string created;
  std::string password;     // Pw
  std::vector<std::string> path;
  std::vector<std::string> seenby;
  // Keywords not known here, with their values, in their order.
  std::vector<std::pair<std::string, std::string>> unknown;
};

struct TicReading {
  std::optional<Tic> tic;
  std::string bad;  // why there is none: the check that failed
};

// Reads `bytes` as a TIC. A TIC is bad when it is larger than kMaxTicBytes
// or a line is longer than kMaxTicLine; when it lacks an Area, a File or a
// Crc line, or repeats one; when its File names anything but a file of the
// same directory (a "/", "\", ":", "..", a NUL or nothing); when its Crc is
// not 1 to 8 hexadecimal digits or its Size not a decimal number.
TicReading ReadTic(std::string_view bytes);

}  // namespace quillet
