// ASCII text helpers: case and blanks, byte for byte.
//
// DOS names and the board's texts are compared and upper-cased in ASCII
// only: bytes above 127 are code page 437 characters, never letters to fold.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace quillet::ascii {

constexpr char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

constexpr bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ToUpper(x) == ToUpper(y); });
}

inline std::string UpperCased(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = ToUpper(c);
  return upper;
}

// Returns `text` without the leading and trailing characters of `set`
// (the blank alone unless told otherwise).
constexpr std::string_view Trim(std::string_view text, std::string_view set = " ") {
  const auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

}  // namespace quillet::ascii
