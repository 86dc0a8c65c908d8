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

// Why the board lock on the data directory `dataDirectory` would keep out
// only this machine's runs, in words any tool can put after its name
// ("MOUNT is mounted with OPTION, ..."); empty where the lock reaches every
// node, or where the host was told the board has a single node. A mount
// that cannot be described raises the host's error.
std::string WhyLockStaysHere(Host& host, std::string_view dataDirectory);

// Before the lock: refuses (a set-up fault, exit code 2) a board whose data
// directory `dataDirectory` lies on such a mount, naming the mount point
// and the option, unless the host was told the board has a single node.
void RefuseLockThatStaysHere(Host& host, std::string_view dataDirectory);

}  // namespace quillet
