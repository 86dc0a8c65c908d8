// The version text the board shows: in the banner and at the end of every
// stored description. The build takes the package version from here.
#pragma once

#include <string_view>

namespace quillet {

inline constexpr std::string_view kVersion = "1.1";

}  // namespace quillet
