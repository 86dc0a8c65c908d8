/*
 * Gives the Windows tests temporary directories, whole-file reads and writes, and two ways to
 * start this same program again as a second process. Each starter puts a marker argument on the
 * child's command line, and the matching "IfAsked" function recognises it, returning -1 when the
 * marker is absent. The program's main therefore has to offer its arguments to both functions
 * before it runs any test. A holder reports through a pipe and lives until its input closes; an
 * interrupted run reports only through its exit code.
 */
#include "windows_test_support.h"

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "platform/windows/code_page_437.h"
#include "platform/windows/win32.h"
#include "platform/windows/windows_host.h"

#include <shellapi.h>

namespace quillet::windows::testing {
namespace {

constexpr std::string_view kHoldArgument = "--hold-unshared";
// Sent by the holder once its open has succeeded; the constructor accepts no other byte as proof
// that the file is held.
constexpr char kHeld = 'H';
constexpr std::string_view kInterruptedArgument = "--interrupted-at";

// The wide arguments of this process, whatever the ANSI code page.
std::vector<std::wstring> WideArguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> arguments;
  if (wide == nullptr) return arguments;
  // The strings lie in the one block that LocalFree releases below, so they are copied out first.
  arguments.assign(wide, wide + count);
  LocalFree(wide);
  return arguments;
}

std::wstring SelfPath() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::wstring(self, length);
}

}  // namespace

TempDirectory::TempDirectory() {
  std::random_device seed;
  // The process id keeps apart test programs running at once, and the random number keeps apart
  // directories made within one process.
  path_ = std::filesystem::temp_directory_path() /
          (L"quillet-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(seed()));
  std::filesystem::create_directories(path_);
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // Read-only files would keep the directory; the tests make some.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  // A failure lands in `ignored` instead of being thrown, because an exception leaving a
  // destructor would end the test program.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDirectory::Dos(std::string_view relative) const {
  // Only the directory is converted. `relative` is appended byte for byte, so it must already be a
  // DOS name in code page 437.
  std::string name = CodePage437FromWide(path_.wstring());
  if (!relative.empty()) {
    name += '\\';
    name += relative;
  }
  return name;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces make the end-of-stream iterator. A file that cannot be opened reads as an
  // empty string, just like an empty file.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

UnsharedHolder::UnsharedHolder(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childIn = nullptr, release = nullptr, report = nullptr, childOut = nullptr;
  if (!CreatePipe(&childIn, &release, &inherited, 0)) return;
  release_ = UniqueHandle(release);
  const UniqueHandle childInput(childIn);
  if (!CreatePipe(&report, &childOut, &inherited, 0)) return;
  const UniqueHandle reports(report);
  UniqueHandle childOutput(childOut);
  // Takes the test's own ends back out of inheritance. A child that inherited `release` would keep
  // its own input open, and closing ours would not end its read loop.
  SetHandleInformation(release, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(report, HANDLE_FLAG_INHERIT, 0);

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The quotes keep a path with spaces in one piece, since the child insists on exactly three
  // arguments.
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " +
                             std::wstring(kHoldArgument.begin(), kHoldArgument.end()) + L" \"" +
                             path.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer. TRUE lets
  // the child inherit its pipe ends.
  if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &child))
    return;
  process_ = UniqueHandle(child.hProcess);
  CloseHandle(child.hThread);
  // Our copy of the child's end must be gone, or a holder that failed
  // would leave the read below waiting for ever.
  childOutput.Close();
  char answer = 0;
  DWORD got = 0;
  // Blocks until the child has the file open and says so, or has exited and broken the pipe. The
  // answer is thus settled when the constructor returns.
  holding_ = ReadFile(report, &answer, 1, &got, nullptr) && got == 1 && answer == kHeld;
}

UnsharedHolder::~UnsharedHolder() {
  // Closing comes first, as the child exits only when its input ends. The wait then makes sure its
  // handle on the file is gone before the test goes on.
  release_.Close();
  if (process_) WaitForSingleObject(process_.get(), INFINITE);
}

int RunHolderIfAsked(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != kHoldArgument) return -1;
  // The path comes from the wide command line, whatever the ANSI code page.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != 3) return 2;
  // Share mode 0 makes other opens of the file fail while this handle lives. OPEN_EXISTING means a
  // missing file ends in exit code 3.
  const UniqueHandle held(CreateFileW(wide[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LocalFree(wide);
  if (!held) return 3;
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &kHeld, 1, &put, nullptr);
  // Held until the test closes our standard input.
  char ignored = 0;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &ignored, 1, &got, nullptr) && got > 0) {
  }
  return 0;
}

int RunInterrupted(InterruptedAt at, const std::filesystem::path& directory) {
  const std::wstring self = SelfPath();
  std::wstring commandLine = L"\"" + self + L"\" " +
                             std::wstring(kInterruptedArgument.begin(), kInterruptedArgument.end()) +
                             L" " + std::to_wstring(static_cast<int>(at)) + L" \"" +
                             directory.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &child))
    return -1;
  const UniqueHandle process(child.hProcess);
  CloseHandle(child.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return -1;
  // An exit code above the range of int, such as an NTSTATUS value, comes out negative here.
  return static_cast<int>(code);
}

int RunInterruptedIfAsked(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[1]) != kInterruptedArgument) return -1;
  const std::vector<std::wstring> arguments = WideArguments();
  if (arguments.size() != 4) return 2;
  const auto at = static_cast<InterruptedAt>(std::stoi(arguments[2]));
  const std::string board = CodePage437FromWide(arguments[3]);

  CatchInterruptions();
  WindowsHostOptions options;
  options.ownsInterruptions = true;
  options.lockTimeout = std::chrono::seconds(5);
  WindowsHost host(options);
  // Gives 0 when the handler took the Ctrl-C and 3 when it declined, so a non-zero result becomes
  // the exit code.
  auto interrupt = [] { return HandleControlEvent(CTRL_C_EVENT) ? 0 : 3; };
  switch (at) {
    case InterruptedAt::kBeforeALockPoint: {
      if (const int failed = interrupt()) return failed;
      // The handler only records: the run goes on to its next safe point.
      WriteFileBytes(arguments[3] + L"\\WENT-ON", "");
      host.EndIfInterrupted();
      return 0;
    }
    case InterruptedAt::kWaitingForTheLock: {
      // The Ctrl-C is recorded before the wait starts, so LockBoard meets an interruption that is
      // already pending.
      if (const int failed = interrupt()) return failed;
      auto lock = host.LockBoard(board, LockTurn::kWhenFree);
      return lock ? 0 : lock.error().number;
    }
    case InterruptedAt::kHoldingTheLock: {
      auto lock = host.LockBoard(board, LockTurn::kWhenFree);
      if (!lock) return lock.error().number;
      if (const int failed = interrupt()) return failed;
      // `lock` is still in scope, so a run that ends here ends while holding it.
      host.EndIfInterrupted();
      // A closed console is no Ctrl-C: its default handling ends the run.
      return HandleControlEvent(CTRL_CLOSE_EVENT) ? 4 : 0;
    }
  }
  // Reached when the number on the command line names no enumerator.
  return 2;
}

}  // namespace quillet::windows::testing
