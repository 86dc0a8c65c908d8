// What went wrong on the host, in words common to every host, and the one
// table that turns it into a DOS error number.
//
// Each host names its own system errors as conditions (errno_map,
// last_error_map); the number then comes from here, so that a full disk or
// a name too long gives the same number whatever the host. The numbers
// depend on what was being done as well: a missing name is "Path not found"
// for an open, which creates what is not there, but "File not found" for a
// delete.
#pragma once

namespace quillet {

// What the host was doing when the system refused.
enum class Operation {
  kOpen,          // opening or creating a file, or reading a directory
  kReadWrite,     // reading, writing, flushing or truncating an open file
  kClose,
  kDelete,        // removing a file, or looking at one by its name
  kStartProgram,  // starting the command interpreter
};

// The conditions that the hosts tell apart.
enum class Condition {
  kMissing,            // the name is not there
  kMissingDirectory,   // a directory on the way is not there or is no directory
  kLinkLoop,           // too many links on the way
  kAccessRefused,      // the permissions refuse it, or the name is a directory
  kReadOnlyVolume,     // the volume is mounted read-only or write-protected
  kNoRoom,             // the volume or the user's quota is full
  kFileTooLarge,       // past the largest file the volume holds
  kTooManyOpenFiles,
  kBadName,            // the name is too long or not one the volume takes
  kIoError,            // the device failed to read or write
  kNoSuchDevice,       // no device or drive answers to the name
  kNotReady,           // the drive holds no medium
  kUnreadableMedium,   // the medium is not one the system can read
  kInUse,              // another process holds the file or a range of it
  kOutOfMemory,
  kOther,              // anything else the system says
};

// Returns the DOS error number that `condition` gives during `op`.
int DosErrorOf(Condition condition, Operation op);

}  // namespace quillet
