// Code page 437, the board's character set: its table and its text in UTF-8.
//
// One table for every host and tool: the Windows host names files with it,
// the listings show descriptions with it. Bytes below 128 are ASCII.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quillet {

// The characters of bytes 128 to 255, from IBM's published code page 437.
extern const std::array<char16_t, 128> kCodePage437UpperHalf;

// Returns the UTF-8 text of code page 437 `bytes`, one character a byte;
// bytes below 128 are themselves.
std::string Utf8FromCodePage437(std::string_view bytes);

}  // namespace quillet
