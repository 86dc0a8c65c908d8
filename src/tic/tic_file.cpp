/*
 * Turns the bytes of a TIC into a Tic record, or into the words that say why it is bad. ReadTic
 * cuts one line at a time off the front of its view, splits it into keyword and value, and stores
 * the value by keyword; the helpers above it trim lines and judge the File and Crc values. The
 * first fault ends the reading, so a bad TIC yields no half-filled record.
 */
#include "tic/tic_file.h"

#include <charconv>

#include "platform/ascii.h"

namespace quillet {
namespace {

// Tabs count as blanks here, unlike in the board's record fields, where the space alone is
// trimmed.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Dropping carriage returns with the blanks lets CR LF and LF lines come out alike.
std::string_view TrimmedEnd(std::string_view text) {
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A name that leads out of its directory, or to none, is refused.
bool IsHostileName(std::string_view name) {
  // The length 4 is given because the set itself ends in a NUL, which a plain C string would lose.
  // Two dots are refused anywhere, so "a..b" fails too.
  return name.empty() || name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos ||
         name.find("..") != std::string_view::npos;
}

// A Crc line's value: one to eight hexadecimal digits.
std::optional<std::uint32_t> HexCrc(std::string_view value) {
  if (value.empty() || value.size() > 8 ||
      value.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
    return std::nullopt;
  // Eight digits fill 32 bits exactly, so the sum cannot overflow. "1F" gives 1, then 1 * 16 + 15
  // = 31; the 0x20 bit folds capitals to small letters.
  std::uint32_t crc = 0;
  for (const char c : value) {
    if (!IsHex(c)) return std::nullopt;
    crc = crc * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return crc;
}

}  // namespace

TicReading ReadTic(std::string_view bytes) {
  if (bytes.size() > kMaxTicBytes) return {std::nullopt, "the TIC is larger than 64 KiB"};
  Tic tic;
  bool haveArea = false, haveFile = false, haveCrc = false;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // A last line without a line feed takes all that is left, which ends the loop.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    // Measured before trimming, so trailing blanks and a CR count towards the limit.
    if (line.size() > kMaxTicLine) return {std::nullopt, "a line of the TIC is longer than 4 KiB"};
    line = TrimmedEnd(line);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty()) continue;
    std::size_t split = 0;
    while (split < line.size() && !IsBlank(line[split])) ++split;
    const std::string keyword = ascii::UpperCased(line.substr(0, split));
    std::string_view value = line.substr(split);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    // A copy, as the record must outlive the caller's bytes. A keyword standing alone gives an
    // empty value.
    const std::string text(value);

    if (keyword == "AREA") {
      if (haveArea) return {std::nullopt, "the TIC repeats its Area line"};
      haveArea = true;
      tic.area = text;
    } else if (keyword == "FILE") {
      if (haveFile) return {std::nullopt, "the TIC repeats its File line"};
      haveFile = true;
      if (IsHostileName(value)) return {std::nullopt, "the TIC's File names no file of its directory"};
      tic.file = text;
    } else if (keyword == "CRC") {
      if (haveCrc) return {std::nullopt, "the TIC repeats its Crc line"};
      haveCrc = true;
      const std::optional<std::uint32_t> crc = HexCrc(value);
      if (!crc) return {std::nullopt, "the TIC's Crc is not hexadecimal"};
      tic.crc = *crc;
    } else if (keyword == "SIZE") {
      std::uint64_t size = 0;
      // The whole value must be consumed: "12x" stops at the x and is refused, as are a sign and a
      // number beyond 64 bits.
      const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), size);
      if (value.empty() || error != std::errc{} || at != value.data() + value.size())
        return {std::nullopt, "the TIC's Size is not a number"};
      tic.size = size;
    } else if (keyword == "AREADESC") {
      tic.areaDesc = text;
    } else if (keyword == "ORIGIN") {
      tic.origin = text;
    } else if (keyword == "FROM") {
      tic.from = text;
    } else if (keyword == "TO") {
      tic.to = text;
    } else if (keyword == "LFILE" || keyword == "FULLNAME") {
      // Both keywords fill one field, so the later line wins.
      tic.longName = text;
    } else if (keyword == "REPLACES") {
      tic.replaces = text;
    } else if (keyword == "MAGIC") {
      tic.magic = text;
    } else if (keyword == "DESC") {
      tic.desc = text;
    } else if (keyword == "LDESC") {
      tic.ldesc.push_back(text);
    } else if (keyword == "DATE") {
      tic.date = text;
    } else if (keyword == "CREATED") {
      tic.created = text;
    } else if (keyword == "PW") {
      tic.password = text;
    } else if (keyword == "PATH") {
      tic.path.push_back(text);
    } else if (keyword == "SEENBY") {
      tic.seenby.push_back(text);
    } else {
      tic.unknown.emplace_back(keyword, text);
    }
  }
  // An Area line with no value counts as none. Crc needs its flag, since 0 is a valid checksum.
  if (!haveArea || tic.area.empty()) return {std::nullopt, "the TIC has no Area"};
  if (!haveFile) return {std::nullopt, "the TIC has no File"};
  if (!haveCrc) return {std::nullopt, "the TIC has no Crc"};
  return {std::move(tic), {}};
}

}  // namespace quillet
