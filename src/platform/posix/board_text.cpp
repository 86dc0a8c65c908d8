/*
 * Checks UTF-8 and converts text between it and code page 437 through iconv, one character at a
 * time. SequenceLength both validates and measures, so the check and the conversion to code page
 * 437 step through text by the same rule. The way back looks bytes up in a table built on first
 * use, and the locale test restores the setting it changes.
 */
#include "platform/posix/board_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <array>
#include <clocale>
#include <cstring>
#include <memory>

namespace quillet::posix {
namespace {

// The length of the UTF-8 sequence that starts at `text`, 0 when none does.
std::size_t SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) { length = 2; lowest = 0x80; }
  else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; lowest = 0x800; }
  else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; lowest = 0x10000; }
  else return 0;
  if (text.size() < length) return 0;
  // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four bytes.
  // C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
  std::uint32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(i) & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800, and ED A0 80
  // to the surrogate 0xD800.
  if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string Utf8ToCodePage437(std::string_view text) {
  std::unique_ptr<void, int (*)(iconv_t)> converter(iconv_open("CP437", "UTF-8"), iconv_close);
  std::string converted;
  while (!text.empty()) {
    const std::size_t length = SequenceLength(text);
    // Length 0 lands here too, so a malformed byte passes through unchanged and the loop still
    // advances.
    if (length <= 1) {  // ASCII is the same in both
      converted += text.front();
      text.remove_prefix(1);
      continue;
    }
    char in[4];
    std::memcpy(in, text.data(), length);
    char out[8];
    char* from = in;
    char* to = out;
    std::size_t left = length, room = sizeof out;
    const bool ok = converter.get() != reinterpret_cast<void*>(-1) &&
                    iconv(converter.get(), &from, &left, &to, &room) != static_cast<std::size_t>(-1);
    // Each character is converted by its own call, so a failure costs one question mark and the
    // rest goes on.
    if (ok && to != out)
      converted.append(out, static_cast<std::size_t>(to - out));
    else
      converted += '?';
    text.remove_prefix(length);
  }
  return converted;
}

std::string CodePage437ToUtf8(std::string_view text) {
  // Each of the 128 bytes past ASCII, converted once.
  static const std::array<std::string, 128> kUpper = [] {
    std::array<std::string, 128> table;
    std::unique_ptr<void, int (*)(iconv_t)> converter(iconv_open("UTF-8", "CP437"), iconv_close);
    for (std::size_t i = 0; i < table.size(); ++i) {
      char in = static_cast<char>(0x80 + i);
      char out[8];
      char* from = &in;
      char* to = out;
      std::size_t left = 1, room = sizeof out;
      const bool ok = converter.get() != reinterpret_cast<void*>(-1) &&
                      iconv(converter.get(), &from, &left, &to, &room) != static_cast<std::size_t>(-1);
      table[i] = ok && to != out ? std::string(out, static_cast<std::size_t>(to - out)) : "?";
    }
    return table;
  }();
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      shown += c;
    else
      shown += kUpper[byte - 0x80];
  }
  return shown;
}

bool LocaleIsUtf8() {
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  // Copied, because a later setlocale call may overwrite the string this pointer refers to.
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

}  // namespace quillet::posix
