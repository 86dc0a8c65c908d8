// HostOptions: what a host is set up with, read from the environment once.
//
// A program's main reads the environment here (ReadHostEnvironment) and
// hands the options to the host factory; nothing else reads it. A program
// that names host directories to the board through drives of its own adds
// them to driveRoots before the host is made.
#pragma once

#include <array>
#include <chrono>
#include <string>

namespace quillet {

struct HostOptions {
  // The directory DOS names without a drive start from; empty: the
  // process's own.
  std::string workingDirectory;
  // The host directory of each drive 'A' + i, or empty (QUILLET_DRIVE_A
  // to QUILLET_DRIVE_Z). A Windows host has the system's drives and reads
  // none of these.
  std::array<std::string, 26> driveRoots;
  // The command interpreter (COMSPEC); empty: the built-in one.
  std::string comspec;
  // DOS names separated by ";": the directories sources may come from
  // (QUILLET_UPLOAD_DIRS). Empty: any source is taken.
  std::string uploadDirectories;
  // The log a run appends its outcomes to (QUILLET_LOG); empty: none.
  std::string logFile;
  // The host file that maps file echoes to databases (QUILLET_TIC_AREAS),
  // for quillet-tic when no --areas is given; empty: none.
  std::string ticAreas;
  // The locale's character set is UTF-8: typed descriptions are converted.
  bool utf8Locale = false;
  // How long the board lock is waited for before the run gives up.
  std::chrono::milliseconds lockTimeout = std::chrono::minutes(10);
  // A copy or a wait this long shows its progress at a terminal.
  std::chrono::milliseconds progressAfter = std::chrono::seconds(1);
  // The host owns the process's interruptions (signals, console control
  // events): they end the run until the lock is held and are ignored from
  // then on. Off for a host inside a test process.
  bool ownsInterruptions = false;
  // The program stops itself between its batches: from the lock on,
  // interruptions are still recorded, for InterruptionAsked, not ignored.
  bool stopsBetweenBatches = false;
  // QUILLET_SINGLE_NODE: "1" says the board has a single node, no other
  // machine writes its files.
  std::string singleNode;

  // Returns whether `letter` (any case) names a drive of driveRoots.
  bool MapsDrive(char letter) const;
};

// Reads QUILLET_DRIVE_A to QUILLET_DRIVE_Z (not on Windows), COMSPEC,
// QUILLET_UPLOAD_DIRS, QUILLET_LOG, QUILLET_SINGLE_NODE, QUILLET_TIC_AREAS
// and the locale's character set, as each host's system gives them.
HostOptions ReadHostEnvironment();

}  // namespace quillet
