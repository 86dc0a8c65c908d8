/*
 * Fixes the exact text of the failure message and the way a place in the source becomes the
 * address it prints. An error number selects the wording, and the segment and offset follow as
 * four hex digits each. The later test derives addresses from call sites, where the segment stands
 * for the file and the offset for the line.
 */
#include "support/failure_report.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(FailureReport, NamesTheErrorTheModuleAndTheAddress) {
  EXPECT_EQ(FailureReport(76, {0x1A2B, 0x00C3}),
            "\r\nPath not found in module QUILLET  at address 1A2B:00C3\r\n");
  EXPECT_EQ(FailureReport(61, {0, 0xFFFF}),
            "\r\nDisk full in module QUILLET  at address 0000:FFFF\r\n");
  // 99 has no message of its own and falls back to the general wording.
  EXPECT_EQ(FailureReport(99, {1, 2}),
            "\r\nUnprintable error in module QUILLET  at address 0001:0002\r\n");
}

TEST(FailureReport, EveryErrorTheRunCanRaiseHasItsMessage) {
  const std::pair<int, std::string_view> messages[] = {
      {5, "Illegal function call"}, {7, "Out of memory"},        {53, "File not found"},
      {57, "Device I/O error"},     {61, "Disk full"},           {63, "Bad record number"},
      {64, "Bad file name"},        {67, "Too many files"},      {68, "Device unavailable"},
      {70, "Permission denied"},    {75, "Path/File access error"}, {76, "Path not found"},
  };
  for (const auto& [number, message] : messages)
    EXPECT_EQ(FailureReport(number, {0, 0}),
              "\r\n" + std::string(message) + " in module QUILLET  at address 0000:0000\r\n");
}

// The default argument is evaluated where Here is called, so the result names the caller's line
// and not this one.
CallSite Here(CallSite where = CallSite::current()) {
  return where;
}

TEST(FailureReport, TheAddressNamesTheCallSiteAndNotTheCheckout) {
  // These two calls must stay on adjacent lines, because the check below expects their offsets to
  // differ by exactly one.
  const CallSite first = Here();
  const CallSite second = Here();
  const FailureAddress a = AddressOf(first);
  const FailureAddress b = AddressOf(second);
  EXPECT_EQ(a.segment, b.segment);
  EXPECT_EQ(a.offset + 1, b.offset);
  EXPECT_EQ(a.offset, first.line());

  // The same file in another checkout gets the same segment; another file
  // gets another.
  const FailureAddress here = AddressAt("/home/sysop/quillet/src/upload/run.cpp", 40);
  const FailureAddress there = AddressAt("/build/q/src/upload/run.cpp", 40);
  const FailureAddress other = AddressAt("/build/q/src/upload/catalogue.cpp", 40);
  EXPECT_EQ(here.segment, there.segment);
  EXPECT_EQ(here.offset, 40);
  EXPECT_NE(here.segment, other.segment);
}

}  // namespace
}  // namespace quillet
