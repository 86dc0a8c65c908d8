// Whether the board lock can keep other machines' runs out: a lock the
// client of a network file system keeps to itself (NFS mounted "nolock"
// or with "local_lock", CIFS with "nobrl", any FUSE file system) holds
// only among the runs of one machine, and every node would write the
// board as if alone.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace quillet {

// The option (or, for FUSE, the type) by which the board lock on `mount`
// stays on this machine; empty when the lock reaches every node.
std::string LockStaysOnClient(const MountDescription& mount);

// Before the lock: refuses (a set-up fault, exit code 2) a board whose data
// directory `dataDirectory` lies on such a mount, naming the mount point
// and the option, unless the host was told the board has a single node.
void RefuseLockThatStaysHere(Host& host, std::string_view dataDirectory);

}  // namespace quillet
