// PosixHost's description of the mount that holds a name: the mount table
// for its type and options, statfs for whether its files live elsewhere.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>

#include "platform/posix/mount_table.h"
#include "platform/posix/posix_host.h"
#include "platform/posix/system_calls.h"

namespace quillet::posix {

Expected<MountDescription> PosixHost::DescribeMount(std::string_view name) {
  auto path = names_.Resolve(name);
  if (!path) return path.error();
  struct stat st {};
  if (stat(path->c_str(), &st) != 0) return Explain(Operation::kOpen, errno, name, *path);
  struct statfs volume {};
  if (statfs(path->c_str(), &volume) != 0) return Explain(Operation::kOpen, errno, name, *path);

  char resolved[PATH_MAX];
  const std::string absolute = realpath(path->c_str(), resolved) ? resolved : *path;
  MountDescription mount;
  std::string table;
  if (UniqueFd fd = OpenRetrying("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {
    char chunk[8192];
    for (ssize_t n; (n = ReadRetrying(fd.get(), chunk, sizeof chunk)) > 0;)
      table.append(chunk, static_cast<std::size_t>(n));
  }
  if (auto found = FindMount(table, absolute, major(st.st_dev), minor(st.st_dev))) mount = *found;
  mount.remote = IsNetworkMagic(static_cast<long>(volume.f_type));
  // Without a mount table, statfs still tells the kinds that matter.
  if (mount.type.empty()) {
    if (static_cast<std::uint32_t>(volume.f_type) == 0x6969) mount.type = "nfs";
    else if (mount.remote) mount.type = "cifs";
    else if (static_cast<std::uint32_t>(volume.f_type) == 0x65735546) mount.type = "fuse";
  }
  return mount;
}

}  // namespace quillet::posix
