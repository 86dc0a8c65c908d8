// Console lines: every line the program writes ends with CR LF.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace quillet {

inline void PrintLine(Host& host, std::string_view text) {
  std::string line(text);
  line += "\r\n";
  host.WriteConsole(line);
}

}  // namespace quillet
