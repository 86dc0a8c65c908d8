// The short name a file whose name is no DOS 8.3 name is given.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// "MY-GRE~1.ZIP" for "my-great-game-v2.zip" and 1: the first six
// characters of the name made valid, "~", the digit, the extension cut to
// three; upper case. ".tar.gz", ".tar.bz2" and ".tar.xz" become ".TGZ",
// ".TBZ" and ".TXZ".
std::string ShortName(std::string_view longName, int number);

}  // namespace quillet
