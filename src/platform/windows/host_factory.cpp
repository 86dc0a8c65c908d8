#include "platform/host_factory.h"

#include "platform/host_path.h"
#include "platform/windows/code_page_437.h"
#include "platform/windows/command_tail.h"
#include "platform/windows/win32.h"
#include "platform/windows/windows_host.h"

#include <shellapi.h>

namespace quillet {
namespace {

std::wstring Variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

}  // namespace

PathStyle HostPathStyle() { return PathStyle::kWindows; }

HostOptions ReadHostEnvironment() {
  // The system's drives are the board's: no QUILLET_DRIVE_ is read.
  HostOptions options;
  options.comspec = windows::CodePage437FromWide(Variable(L"COMSPEC"));
  options.uploadDirectories = windows::CodePage437FromWide(Variable(L"QUILLET_UPLOAD_DIRS"));
  options.logFile = windows::CodePage437FromWide(Variable(L"QUILLET_LOG"));
  options.singleNode = windows::CodePage437FromWide(Variable(L"QUILLET_SINGLE_NODE"));
  options.ticAreas = windows::CodePage437FromWide(Variable(L"QUILLET_TIC_AREAS"));
  return options;
}

std::unique_ptr<Host> StartProgramHost(HostOptions options) {
  // A drive that is not ready fails its operation (71) instead of asking
  // the user to retry, in a run that no one may be watching.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Until the board lock, Ctrl-C and Ctrl-Break end the run having
  // changed nothing (exit code 130); from the lock on they are ignored.
  windows::CatchInterruptions();
  options.ownsInterruptions = true;
  return std::make_unique<windows::WindowsHost>(std::move(options));
}

std::vector<std::string> ReadProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(windows::CodePage437FromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

// The C runtime's arguments have lost the tail's blanks and quotes and
// passed through the ANSI code page; the command line itself is what DOS
// would have passed.
HostProcess StartHost(int /*argc*/, char** /*argv*/, HostOptions options) {
  HostProcess process;
  process.host = StartProgramHost(std::move(options));
  process.commandTail = windows::CodePage437FromWide(windows::CommandTailOf(GetCommandLineW()));
  return process;
}

}  // namespace quillet
