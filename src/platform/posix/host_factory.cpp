#include "platform/host_factory.h"

#include <stdlib.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <string_view>

#include "platform/host_path.h"
#include "platform/posix/board_text.h"
#include "platform/posix/posix_host.h"

namespace quillet {

PathStyle HostPathStyle() { return PathStyle::kPosix; }

HostOptions ReadHostEnvironment() {
  HostOptions options;
  std::string variable = "QUILLET_DRIVE_A";
  for (int d = 0; d < 26; ++d) {
    variable.back() = static_cast<char>('A' + d);
    if (const char* value = getenv(variable.c_str())) options.driveRoots[d] = value;
  }
  if (const char* comspec = getenv("COMSPEC")) options.comspec = comspec;
  if (const char* directories = getenv("QUILLET_UPLOAD_DIRS"))
    options.uploadDirectories = directories;
  if (const char* log = getenv("QUILLET_LOG")) options.logFile = log;
  if (const char* single = getenv("QUILLET_SINGLE_NODE")) options.singleNode = single;
  if (const char* areas = getenv("QUILLET_TIC_AREAS")) options.ticAreas = areas;
  options.utf8Locale = posix::LocaleIsUtf8();
  return options;
}

std::unique_ptr<Host> StartProgramHost(HostOptions options) {
  // Where TZ is unset, the C library looks at /etc/localtime again at each
  // conversion of a time (the archive reader makes several a file); named
  // as what unset means, the zone is read once for the run.
  if (getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
#ifdef __GLIBC__
  // A run takes and frees the same buffers for each file (an archive
  // reader's, a block of the file): freed memory stays with the process
  // up to a few MiB instead of going back to the system and faulting in
  // anew for the next file.
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  // No fast bins: a run frees many small strings a file, and each block
  // of 1 KiB or more it then asks for (a small file's first block) made
  // the allocator merge them all first.
  mallopt(M_MXFAST, 0);
#endif
  posix::CatchInterruptions();
  options.ownsInterruptions = true;
  return std::make_unique<posix::PosixHost>(std::move(options));
}

std::vector<std::string> ReadProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

HostProcess StartHost(int argc, char** argv, HostOptions options) {
  // The interpreter would pass one text; the nearest is the arguments
  // joined by single blanks.
  HostProcess process;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) process.commandTail += ' ';
    process.commandTail += argv[i];
  }
  process.host = StartProgramHost(std::move(options));
  return process;
}

}  // namespace quillet
