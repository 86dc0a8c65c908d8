// The mount table as Linux gives it in /proc/self/mountinfo: which mount
// holds a path, with its type and options.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace quillet::posix {

// Finds, in the text of a mountinfo file, the mount that holds the absolute
// path `path` on device `major`:`minor`: of the mounts whose mount point
// holds the path, the innermost one on that device, else the innermost one.
// The options are the mount's, then the file system's, comma-separated.
// Empty when no mount holds the path.
std::optional<MountDescription> FindMount(std::string_view mountinfo, std::string_view path,
                                          unsigned major, unsigned minor);

// Whether a file system's magic number (statfs's f_type) is one whose
// files live on another machine: NFS, SMB and CIFS.
bool IsNetworkMagic(long magic);

// Whether it is one of SMB's (the kernel's CIFS and SMB clients).
bool IsSmbMagic(long magic);

}  // namespace quillet::posix
