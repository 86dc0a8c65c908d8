#include "platform/dos_error.h"

#include <array>
#include <utility>

namespace quillet::dos_error {

std::string_view Message(int number) {
  static constexpr std::array<std::pair<int, std::string_view>, 17> kMessages{{
      {5, "Illegal function call"},
      {7, "Out of memory"},
      {14, "Out of string space"},
      {25, "Device fault"},
      {53, "File not found"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {63, "Bad record number"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {73, "Advanced feature unavailable"},
      {75, "Path/File access error"},
      {76, "Path not found"},
  }};
  for (const auto& [n, text] : kMessages)
    if (n == number) return text;
  return "Unprintable error";
}

}  // namespace quillet::dos_error
