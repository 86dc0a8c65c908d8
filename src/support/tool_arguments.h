// The command lines of the board tools: long options, with their values
// given as "--name=VALUE" or "--name VALUE", then operands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Reads `text` as a whole number of seconds, digits only and at most
// `longest`; false, leaving `seconds` as it was, for anything else.
template <typename Number>
bool ReadSeconds(std::string_view text, Number longest, Number& seconds) {
  if (text.empty() || text.size() > 18) return false;
  long long value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + (digit - '0');
  }
  if (value > static_cast<long long>(longest)) return false;
  seconds = static_cast<Number>(value);
  return true;
}

// Reads option `name` ("--board") at args[i]. Returns its value, moving i
// past a value given as the next word; nothing when args[i] is not it.
// Sets `missing` where the option has no value.
inline std::optional<std::string> OptionValue(const std::vector<std::string>& args,
                                              std::size_t& i, std::string_view name,
                                              bool& missing) {
  const std::string& word = args[i];
  if (word == name) {
    if (i + 1 >= args.size()) {
      missing = true;
      return std::nullopt;
    }
    return args[++i];
  }
  if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=')
    return word.substr(name.size() + 1);
  return std::nullopt;
}

}  // namespace quillet
