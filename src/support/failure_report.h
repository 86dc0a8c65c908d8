// The failure report: the one line that names an error and where it arose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/call_site.h"

namespace quillet {

// Names a call site as a segment and an offset: the segment comes from the
// source file's path within the tree, the offset from the line, so the
// address stays the same from build to build and checkout to checkout.
struct FailureAddress {
  std::uint16_t segment;
  std::uint16_t offset;
};

FailureAddress AddressOf(const CallSite& where);
FailureAddress AddressAt(std::string_view file, std::uint_least32_t line);

// Returns the report's bytes: CR LF, "<message> in module QUILLET  at
// address SSSS:OOOO", CR LF.
std::string FailureReport(int number, FailureAddress address);

// The prompt shown after the report at an interactive console.
inline constexpr std::string_view kKeyPrompt = "\r\nHit any key to return to system";

}  // namespace quillet
