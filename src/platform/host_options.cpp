/*
 * Upper-cases a drive letter and looks it up; the range test keeps the index inside driveRoots.
 */
#include "platform/host_options.h"

#include "platform/ascii.h"

namespace quillet {

bool HostOptions::MapsDrive(char letter) const {
  const char upper = ascii::ToUpper(letter);
  return upper >= 'A' && upper <= 'Z' && !driveRoots[static_cast<std::size_t>(upper - 'A')].empty();
}

}  // namespace quillet
