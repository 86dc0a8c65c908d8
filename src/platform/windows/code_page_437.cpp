/*
 * Converts through the shared table of the upper 128 characters: by index from a byte, by search
 * back to one. Bytes and characters below 0x80 pass unchanged in both directions.
 */
#include "platform/windows/code_page_437.h"

#include <algorithm>
#include <array>

#include "platform/code_page_437.h"

namespace quillet::windows {
namespace {

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::wstring WideFromCodePage437(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 0x80 ? static_cast<wchar_t>(byte)
                        : static_cast<wchar_t>(kCodePage437UpperHalf[byte - 0x80]);
  }
  return text;
}

std::string CodePage437FromWide(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c < 0x80) {
      bytes += static_cast<char>(c);
      continue;
    }
    // Skipping the second half makes a pair yield one '?' rather than two. The first half is
    // looked up alone and is not in the table.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
    const auto& table = kCodePage437UpperHalf;
    const auto found = std::find(table.begin(), table.end(), static_cast<char16_t>(c));
    // The position in the table gives the byte: U+00E9 is found at index 2 and becomes 0x82.
    bytes += found == table.end() ? '?' : static_cast<char>(0x80 + (found - table.begin()));
  }
  return bytes;
}

}  // namespace quillet::windows
