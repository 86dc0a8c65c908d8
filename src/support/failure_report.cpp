/*
 * Turns a call site into a short address and sets that address into the text of a failure report.
 * The segment is a hash of the source path cut to the tree, the offset is the line number.
 * Formatting is separate from addressing, so a report can be built for any address.
 */
#include "support/failure_report.h"

#include <cstdio>
#include <string_view>

#include "platform/dos_error.h"

namespace quillet {
namespace {

constexpr std::string_view kModuleName = "QUILLET ";

// The path from the tree's top, so that where the checkout lies does not
// change the address.
std::string_view PathWithinTree(std::string_view path) {
  // The last top that starts a path component wins: "/work/src/q/tests/a.cpp" gives "tests/a.cpp".
  // A path without one is used whole.
  std::size_t best = std::string_view::npos;
  for (std::string_view top : {"src/", "tests/"}) {
    const auto at = path.rfind(top);
    if (at == std::string_view::npos || (at != 0 && path[at - 1] != '/')) continue;
    if (best == std::string_view::npos || at > best) best = at;
  }
  return best == std::string_view::npos ? path : path.substr(best);
}

}  // namespace

FailureAddress AddressOf(const CallSite& where) {
  return AddressAt(where.file_name(), where.line());
}

FailureAddress AddressAt(std::string_view file, std::uint_least32_t line) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : PathWithinTree(file)) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  // Both halves of the hash are folded together to fit 16 bits, so two files can share a segment.
  // The line keeps its low 16 bits: 65537 gives 1.
  return FailureAddress{static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF)),
                        static_cast<std::uint16_t>(line)};
}

std::string FailureReport(int number, FailureAddress address) {
  // Nine characters and the closing null fill this exactly.
  char digits[10];
  std::snprintf(digits, sizeof digits, "%04X:%04X", unsigned{address.segment},
                unsigned{address.offset});
  std::string report = "\r\n";
  report += dos_error::Message(number);
  report += " in module ";
  report += kModuleName;
  report += " at address ";
  report += digits;
  report += "\r\n";
  return report;
}

}  // namespace quillet
