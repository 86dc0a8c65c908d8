// quillet-check: the board's file bases held against the disk.
//
// Every finding is one line on standard output, in a stable order (the
// databases as chosen; in each, the catalogue's tail, the entries in
// record order, then the files no entry names, then files with the same
// bytes, then notes), and a summary line ends the output. The board lock
// is held only briefly: once to note the board files' lengths, which are
// then read without it, and once more to recheck each finding before it
// is reported, so that an upload in progress is never reported half done.
// Nothing is written unless --repair is given, and then only DBSEQ.DAT,
// only upward, under the lock, and entries appended for the orphans that
// have settled, as quillet-import --adopt appends them (each put on disk
// first; never the board's own files, nor anything of a file directory
// that is the board's data or database directory or its main one).
#pragma once

#include <functional>
#include <memory>

#include "platform/host.h"
#include "platform/host_options.h"

namespace quillet {

inline constexpr int kCheckClean = 0;   // nothing found (notes may be given)
inline constexpr int kCheckFound = 1;   // a finding
inline constexpr int kCheckUsage = 2;   // the command line or the board's set-up, or a failure

using CheckHostMaker = std::function<std::shared_ptr<Host>(HostOptions options)>;
std::shared_ptr<Host> CheckMachineHost(HostOptions options);

// The whole program: argv[1] on is the command line. Returns the exit code.
int RunCheck(int argc, char** argv, HostOptions options,
             const CheckHostMaker& makeHost = CheckMachineHost);

}  // namespace quillet
