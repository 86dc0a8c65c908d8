/*
 * Picks, from the text of a mountinfo file, the mount a path reaches, and sorts file system magic
 * numbers into network and SMB ones. Each line is split at its blanks first and its path and type
 * are unescaped after, so an escaped blank cannot break a field in two. Nothing is kept between
 * calls.
 */
#include "platform/posix/mount_table.h"

#include <cstdint>
#include <vector>

namespace quillet::posix {
namespace {

// The fields are views into `line`, so its text must outlive them.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = line.find(' ', at);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > at) fields.push_back(line.substr(at, stop - at));
    at = stop + 1;
  }
  return fields;
}

// The kernel writes a blank, a tab, a newline and a backslash in a path as
// \040, \011, \012 and \134.
std::string Unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte: \040 gives 0 * 64 + 4 * 8 + 0 =
    // 32, a blank. Any other backslash is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The match must end at a slash or the path's end: /mnt/a holds /mnt/a/x, not /mnt/ab.
bool Holds(std::string_view mountPoint, std::string_view path) {
  if (mountPoint == "/") return true;
  return path.starts_with(mountPoint) &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

std::optional<MountDescription> FindMount(std::string_view mountinfo, std::string_view path,
                                          unsigned major, unsigned minor) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  std::optional<MountDescription> onDevice;
  std::optional<MountDescription> any;
  std::size_t at = 0;
  while (at < mountinfo.size()) {
    std::size_t end = mountinfo.find('\n', at);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::vector<std::string_view> fields = Fields(mountinfo.substr(at, end - at));
    at = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // The optional fields vary in number, so the type is found from the "-". Searching from 6 also
    // ensures that fields 2, 4 and 5 exist below.
    if (separator + 1 >= fields.size()) continue;
    MountDescription mount;
    mount.mountPoint = Unescaped(fields[4]);
    if (!Holds(mount.mountPoint, path)) continue;
    mount.type = Unescaped(fields[separator + 1]);
    mount.options = std::string(fields[5]);
    if (separator + 3 < fields.size()) mount.options += "," + std::string(fields[separator + 3]);
    // Later lines are mounted over earlier ones: the last that holds the
    // path at the longest mount point is the one it reaches.
    const auto deeper = [&](const std::optional<MountDescription>& found) {
      return !found || mount.mountPoint.size() >= found->mountPoint.size();
    };
    if (fields[2] == device && deeper(onDevice)) onDevice = mount;
    if (deeper(any)) any = mount;
  }
  // A mount on the device wins even over a deeper one on another.
  return onDevice ? onDevice : any;
}

bool IsNetworkMagic(long magic) {
  // The cast drops a sign extension, so 0xFF534D42 matches from a negative `long` too.
  switch (static_cast<std::uint32_t>(magic)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
      return true;
    default:
      return false;
  }
}

bool IsSmbMagic(long magic) {
  // A magic added to the switch above counts as SMB here unless excluded.
  return IsNetworkMagic(magic) && static_cast<std::uint32_t>(magic) != 0x6969;
}

}  // namespace quillet::posix
