// Code page 437, the board's character set, to and from UTF-16.
//
// The board's programs spell names and texts in code page 437 whatever
// the machine's OEM or ANSI code page is, so the Windows host converts
// with its own table instead of asking the system (GetOEMCP may say 850 or
// 866 and would name another file). Bytes below 128 are ASCII.
#pragma once

#include <string>
#include <string_view>

namespace quillet::windows {

// Returns the UTF-16 text of code page 437 `bytes`, one character a byte.
std::wstring WideFromCodePage437(std::string_view bytes);

// Returns the code page 437 bytes of `text`; a character that code page 437
// lacks (a surrogate pair counts as one) becomes '?', which no name accepts.
std::string CodePage437FromWide(std::wstring_view text);

}  // namespace quillet::windows
