// The built-in COPY of the POSIX host, and its move by link.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/command_interpreter.h"
#include "platform/expected.h"
#include "platform/placement_options.h"
#include "platform/posix/name_resolver.h"
#include "platform/posix/unique_fd.h"

namespace quillet::posix {


// The host's status of the file `st` describes.
FileStatus StatusOf(const struct stat& st);

// Copies the file `source` names to `destination`, or into it when it is a
// directory (under the source's base name as typed). The bytes go to a
// temporary file beside the target, which is flushed, given the mode of a
// new file and the source's modification time, then renamed over the
// target; the directory is flushed last. A target without write bits is
// read-only and is not replaced. A failure removes the temporary file (its
// reason says so where a server that is gone keeps it) and leaves the
// target as it was. Returns the interpreter's message and, on a failure,
// its reason.
// `keptSource`, where given, lends a descriptor of the source the host
// holds already and keeps through the copy, where it is still that file
// unchanged (-1: the copy opens the source itself). The copy reads it by
// offsets, from its start, and leaves its position as it was.
using KeptSource = std::function<int(const ResolvedName& source)>;
// `held`, where given, is the source itself, held open by the caller as
// it was when opened: it is read without its name being looked at.
struct HeldSourceFile {
  int fd = -1;
  struct stat status {};
  // All of its bytes, read from `fd` already, where the caller has them:
  // written as they are, with nothing read again. Empty where not.
  std::span<const std::uint8_t> whole;
};
CopyOutcome CopyFileAtomically(const NameResolver& names, std::string_view source,
                               std::string_view destination, PlacementOptions options = {},
                               const KeptSource& keptSource = {},
                               const HeldSourceFile* held = nullptr);

// Puts the file `source` names in place of `target` by a hard link beside
// the target, renamed over it, the directory flushed. Only for a
// regular file with one link, not read-only, still the file (device,
// inode), size and modification time of `probed`, on the target's file
// system; its mode becomes that of a new file. Returns false, having
// changed nothing, where any of that does not hold. The leftovers beside
// the target are taken from `names`' look at the directory where it made
// one under this lock, and the name made is noted there.
Expected<bool> LinkIntoPlace(const ResolvedName& source, const ResolvedName& target,
                             const struct stat& probed, PlacementOptions options = {},
                             const NameResolver* names = nullptr);

// Whether errno `error` is how a network file system's client says its
// server failed or went away: EIO, ETIMEDOUT, ESTALE.
bool IsNetworkFailure(int error);

// What a copy that met errno `error` says: reading the source, or else
// writing the copy, with where each lies. A network failure where either
// side lies on a network file system is the network's, never the
// source's fault.
CopyOutcome CopyFailure(int error, bool reading, bool sourceOnNetwork, bool targetOnNetwork);

// Copies all that `in` holds, from its start, to `out`, in the kernel where
// it can. Returns 0, or errno and whether reading `in` failed.
int CopyContents(int in, int out, bool& readingFailed);

// The mode a new file gets: 0666 less the umask.
mode_t NewFileMode();

}  // namespace quillet::posix
