#include "platform/host_factory.h"

#include "platform/windows/code_page_437.h"
#include "platform/windows/command_tail.h"
#include "platform/windows/win32.h"
#include "platform/windows/windows_host.h"

namespace quillet {

// The C runtime's arguments have lost the tail's blanks and quotes and
// passed through the ANSI code page; the command line itself is what DOS
// would have passed.
HostProcess StartHost(int /*argc*/, char** /*argv*/) {
  // A drive that is not ready fails its operation (71) instead of asking
  // the user to retry, in a run that no one may be watching.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Until the board lock, Ctrl-C and Ctrl-Break end the run having
  // changed nothing (exit code 130); from the lock on they are ignored.
  windows::CatchInterruptions();

  HostProcess process;
  process.commandTail = windows::CodePage437FromWide(windows::CommandTailOf(GetCommandLineW()));
  windows::WindowsHostOptions options = windows::WindowsHostOptions::FromEnvironment();
  options.ownsInterruptions = true;
  process.host = std::make_unique<windows::WindowsHost>(std::move(options));
  return process;
}

}  // namespace quillet
