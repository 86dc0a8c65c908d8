/*
 * Judges and splits DOS names as text alone; nothing here asks the disk. One set of refused
 * characters serves the parser, the component check and the 8.3 check, and each adds separators,
 * colons, wildcards or blanks as its own rule needs. The two functions at the end only cut text,
 * without checking it.
 */
#include "platform/dos_name.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/ascii.h"
#include "platform/dos_error.h"

namespace quillet {
namespace {

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Matches the whole trimmed name, colon included: " com1: " is a device, "COM1:X" is not and fails
// later on its colon.
bool IsDeviceOfOpen(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kDevices{
      "KYBD:", "SCRN:", "CONS:", "COM1:", "COM2:", "LPT1:", "LPT2:", "LPT3:", "PIPE:"};
  name = ascii::Trim(name);
  return std::any_of(kDevices.begin(), kDevices.end(),
                     [&](std::string_view d) { return ascii::EqualsIgnoringCase(name, d); });
}

constexpr bool IsRefusedCharacter(char c) {
  // Where char is signed, bytes from 128 up are negative and would pass for control characters
  // without this cast.
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 32) return true;
  switch (c) {
    case '"': case '+': case ',': case ';': case '<': case '=': case '>':
    case '[': case ']': case '|':
      return true;
    default:
      return false;
  }
}

bool HasDrivePrefix(std::string_view name) {
  return name.size() >= 2 && ascii::IsLetter(name[0]) && name[1] == ':';
}

}  // namespace

Expected<DosName> ParseDosName(std::string_view name) {
  if (IsDeviceOfOpen(name))
    return HostError{dos_error::kDeviceUnavailable, 0,
                     std::string(name) + " is a device, not a file"};
  const bool hasDrive = HasDrivePrefix(name);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A colon is allowed only at index 1 after a letter: "C:A:B" fails at index 3, "1:X" at index
    // 1.
    if (IsRefusedCharacter(c) || (c == ':' && !(hasDrive && i == 1)) || c == '*' || c == '?') {
      const bool printable = static_cast<unsigned char>(c) >= 32;
      return HostError{dos_error::kBadFileName, 0,
                       std::string(name) + ": DOS names may not hold " +
                           (printable ? "\"" + std::string(1, c) + "\""
                                      : "control character " + std::to_string(int(c)))};
    }
  }

  DosName parsed;
  std::string_view rest = name;
  if (hasDrive) {
    parsed.drive = ascii::ToUpper(name[0]);
    rest.remove_prefix(2);
  }
  // Tested after the drive is cut off, so "C:\UP" is rooted and "C:UP" is not.
  parsed.rooted = !rest.empty() && IsSeparator(rest.front());
  while (!rest.empty()) {
    const auto cut = std::find_if(rest.begin(), rest.end(), IsSeparator);
    const std::string_view component(rest.begin(), cut);
    if (!component.empty()) parsed.components.emplace_back(component);
    // Drops the component and its separator. The last component may have none, hence the minimum:
    // "UP\A.ZIP" loses 3 characters, then 5 rather than 6.
    rest.remove_prefix(std::min(rest.size(), component.size() + 1));
  }
  // Only an empty name ends here; "C:" and "\" are accepted with no components.
  if (parsed.components.empty() && !parsed.rooted && !hasDrive)
    return HostError{dos_error::kBadFileName, 0, "an empty name"};
  return parsed;
}

bool IsPlainDosComponent(std::string_view component) {
  // Looked up by byte: this runs for each name a run walks.
  static constexpr std::array<bool, 256> kRefused = [] {
    std::array<bool, 256> refused{};
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      // Keep this in step with the character test in ParseDosName.
      refused[static_cast<std::size_t>(b)] =
          IsSeparator(c) || IsRefusedCharacter(c) || c == ':' || c == '*' || c == '?';
    }
    return refused;
  }();
  if (component.empty()) return false;
  for (const char c : component)
    if (kRefused[static_cast<unsigned char>(c)]) return false;
  return true;
}

bool IsReservedDeviceName(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kReserved{
      "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4",
      "LPT1", "LPT2", "LPT3", "CLOCK$"};
  // Only the part before the first dot counts, so "nul.txt" is reserved and "CONFIG" is not.
  const std::string_view stem = name.substr(0, name.find('.'));
  return std::any_of(kReserved.begin(), kReserved.end(),
                     [&](std::string_view d) { return ascii::EqualsIgnoringCase(stem, d); });
}

bool IsValidShortFileName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (stem.empty() || stem.size() > 8) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3))
    return false;
  // "A.B.C" gets this far, since its extension "B.C" is three characters long.
  if (extension.find('.') != std::string_view::npos) return false;
  for (const char c : name) {
    if (c == '.') continue;
    if (c == ' ' || IsSeparator(c) || c == ':' || c == '*' || c == '?' ||
        IsRefusedCharacter(c))
      return false;
  }
  return !IsReservedDeviceName(name);
}

std::string_view LastComponentOf(std::string_view name) {
  const auto cut = name.find_last_of("\\/:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string DirectoryOfDosName(std::string_view name) {
  const bool drive = name.size() >= 2 && name[1] == ':';
  const auto cut = name.find_last_of("\\/");
  if (cut == std::string_view::npos) return drive ? std::string(name.substr(0, 2)) + "." : ".";
  // A root keeps its separator: "\A.ZIP" gives "\", while "UP\A.ZIP", also cut at 2 but without a
  // drive, gives "UP".
  if (cut == 0 || (drive && cut == 2)) return std::string(name.substr(0, cut + 1));
  return std::string(name.substr(0, cut));
}

}  // namespace quillet
