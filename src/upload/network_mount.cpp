/*
 * Judges by a mount's type and options whether a lock on it is seen beyond this machine.
 * LockStaysHereLine fetches the mount of the data directory, has LockStaysOnClient judge it and
 * words the result, an empty string meaning no objection at each stage. The two public functions
 * on top differ in what they do with that line: one returns it, the other ends the run.
 */
#include "upload/network_mount.h"

#include <vector>

#include "support/run_end.h"
#include "upload/diagnostics.h"

namespace quillet {
namespace {

// The pieces are views into the caller's text, which must outlive them: "rw,nolock" gives "rw" and
// "nolock".
std::vector<std::string_view> Options(std::string_view options) {
  std::vector<std::string_view> each;
  while (!options.empty()) {
    const std::size_t comma = options.find(',');
    each.push_back(options.substr(0, comma));
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return each;
}

bool IsFuse(std::string_view type) {
  return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.") ||
         type.starts_with("fuseblk.");
}

}  // namespace

std::string LockStaysOnClient(const MountDescription& mount) {
  if (IsFuse(mount.type)) return mount.type;
  const bool nfs = mount.type == "nfs" || mount.type == "nfs4";
  const bool cifs = mount.type == "cifs" || mount.type == "smb3";
  for (const std::string_view option : Options(mount.options)) {
    // Whole options are compared, so "local_lock=flock" does not count.
    if (nfs && (option == "nolock" || option == "local_lock=posix" || option == "local_lock=all"))
      return std::string(option);
    if (cifs && option == "nobrl") return std::string(option);
  }
  return {};
}

namespace {

// The sysop's line about a board whose lock stays on this machine, with
// the program's name; empty where it does not.
std::string LockStaysHereLine(Host& host, std::string_view dataDirectory) {
  // Asked before the mount is described, so that a failing description cannot stop a single-node
  // board.
  if (host.SingleNode()) return {};
  const MountDescription mount = Check(host.DescribeMount(dataDirectory));
  const std::string option = LockStaysOnClient(mount);
  if (option.empty()) return {};
  return diagnostics::LockStaysHere(mount.mountPoint, option);
}

}  // namespace

std::string WhyLockStaysHere(Host& host, std::string_view dataDirectory) {
  return diagnostics::WithoutProgramName(LockStaysHereLine(host, dataDirectory));
}

void RefuseLockThatStaysHere(Host& host, std::string_view dataDirectory) {
  const std::string line = LockStaysHereLine(host, dataDirectory);
  if (!line.empty()) Refuse({}, Blame::kSetUp, line);
}

}  // namespace quillet
