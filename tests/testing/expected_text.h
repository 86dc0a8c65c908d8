// What the program prints and stores, spelled once for the tests and
// independent of the program's own constants, so that a change to one of
// those fails a test.
#pragma once

#include <string>
#include <string_view>

namespace quillet::testing {

inline constexpr std::string_view kVersionText = "1.1";

// The banner every run prints first.
inline std::string Banner() {
  return "\r\nQuillet v" + std::string(kVersionText) +
         "\r\n(c) 2026 Quillet makers\r\n-----------------------\r\n\r\n";
}

// The usage text, each line ended by `lineEnd`.
inline std::string UsageText(std::string_view lineEnd = "\r\n") {
  std::string text;
  for (std::string_view line :
       {"You must specify a filename and database name to upload.",
        "QUILLET.EXE [/C|/M] FILENAME.EXT DATABASE <DESCRIPTION>", "", "Options:",
        "  /C - Copy filename to database's file directory",
        "  /M - Move filename to database's file directory"}) {
    text += line;
    text += lineEnd;
  }
  return text;
}

// The long description of a short one, as the store holds it.
inline std::string StoredDescription(std::string_view shortDescription) {
  return std::string(shortDescription) + "\r\n\r\nUploaded by Quillet v" +
         std::string(kVersionText) + "\r\n";
}

}  // namespace quillet::testing
