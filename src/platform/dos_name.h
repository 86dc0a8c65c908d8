// DOS names: parsing and the checks that come before anything touches disk.
//
// A DOS name is an optional drive letter and colon, then components
// separated by a backslash or a slash. Parsing checks the whole name for a
// device (68), then the character rules (64), and splits it; resolving it
// to a host path is the host's business.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"

namespace quillet {

struct DosName {
  char drive = 0;       // 'A' to 'Z', or 0 when the name gives none
  bool rooted = false;  // a separator starts the path (after any drive)
  // As spelled, "." and ".." included; empty components are dropped.
  std::vector<std::string> components;
};

// Returns the parsed name. Raises 68 for a device name, 64 for a character
// the rules refuse ("*" and "?" among them: nothing takes wildcards) or an
// empty name.
Expected<DosName> ParseDosName(std::string_view name);

// True where `component` is one component as ParseDosName takes it: not
// empty, no separator, and no character the rules refuse (a colon among
// them).
bool IsPlainDosComponent(std::string_view component);

// True for the reserved device names CON, PRN, AUX, NUL, COM1 to COM4,
// LPT1 to LPT3 and CLOCK$, in any case, with or without an extension.
bool IsReservedDeviceName(std::string_view name);

// True for a plain 8.3 file name: 1 to 8 characters, optionally a dot and
// 1 to 3 more, no separator, blank or refused character, and not a device.
bool IsValidShortFileName(std::string_view name);

// The last component of a DOS name as typed: what follows its last
// backslash, slash or drive colon ("GAME.ZIP" of "C:\\UP\\GAME.ZIP" and of
// "C:GAME.ZIP"; the whole name when it has none).
std::string_view LastComponentOf(std::string_view name);

// The directory that holds what a DOS name names, as a DOS name:
// "C:\\UP" of "C:\\UP\\GAME.ZIP", "C:\\" of "C:\\GAME.ZIP", "C:." of
// "C:GAME.ZIP", "." of "GAME.ZIP".
std::string DirectoryOfDosName(std::string_view name);

}  // namespace quillet
