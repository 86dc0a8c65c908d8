// Descriptions typed in a UTF-8 terminal, in the board's code page 437.
#pragma once

#include <string>
#include <string_view>

namespace quillet::posix {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Returns well-formed UTF-8 `text` in code page 437; a character that code
// page 437 lacks becomes "?".
std::string Utf8ToCodePage437(std::string_view text);

// Returns code page 437 `text` in UTF-8: a byte past ASCII becomes its
// character (box drawing, accents); ASCII stays as it is.
std::string CodePage437ToUtf8(std::string_view text);

// The locale's character set is UTF-8 (LC_ALL, LC_CTYPE, LANG).
bool LocaleIsUtf8();

}  // namespace quillet::posix
