/*
 * Runs a command through the command interpreter as a child process and waits for it to end.
 * RunCopyThroughInterpreter gets the command prepared for the kind of interpreter, then
 * RunInterpreter builds the environment and the command line and starts the process. The child
 * sees COPYCMD set to /Y, while this process's own environment stays as it is. The child's exit
 * code is not read, so success says only that it started and ended.
 */
#include "platform/windows/interpreter_process.h"

#include "platform/interpreter_quoting.h"
#include "platform/windows/code_page_437.h"
#include "platform/windows/last_error_map.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/win32.h"

namespace quillet::windows {
namespace {

constexpr std::wstring_view kCopyOverwrite = L"COPYCMD=/Y";

wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c; }

// The name of a NAME=value string; "=C:=C:\" style entries keep their
// leading equals sign.
std::wstring_view NameOf(std::wstring_view entry) {
  // The search starts at index 1: "PATH=x" gives "PATH", and "=C:=C:\dir" gives "=C:".
  return entry.substr(0, entry.find(L'=', 1));
}

// Orders names as Windows sorts its environment: by upper case.
int CompareNames(std::wstring_view a, std::wstring_view b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const wchar_t x = UpperAscii(a[i]);
    const wchar_t y = UpperAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // Where one name begins the other, the shorter sorts first: COPY comes before COPYCMD.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

struct EnvironmentStrings {
  EnvironmentStrings() : block(GetEnvironmentStringsW()) {}
  ~EnvironmentStrings() {
    if (block != nullptr) FreeEnvironmentStringsW(block);
  }
  EnvironmentStrings(const EnvironmentStrings&) = delete;
  EnvironmentStrings& operator=(const EnvironmentStrings&) = delete;
  wchar_t* block;
};

}  // namespace

std::wstring InterpreterCommandLine(const std::wstring& comspec, std::string_view command,
                                    bool delayedExpansionOff) {
  // The quotes keep a path with blanks in one piece; the command follows as given, so any quoting
  // it needs must already be in it.
  return L"\"" + comspec + L"\"" + (delayedExpansionOff ? L" /V:OFF" : L"") + L" /C " +
         WideFromCodePage437(command);
}

// Copies a block of null-terminated entries, putting kCopyOverwrite in place of any COPYCMD it
// holds, in whatever case, and keeping the sorted order.
std::wstring InterpreterEnvironment(const wchar_t* block) {
  const std::wstring_view name = NameOf(kCopyOverwrite);
  std::wstring result;
  bool placed = false;
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';) {
    const std::wstring_view text(entry);
    entry += text.size() + 1;
    // Entries with a leading equals sign count as smaller, so they stay ahead of COPYCMD.
    const int order = text.front() == L'=' ? -1 : CompareNames(NameOf(text), name);
    if (order == 0) continue;
    // Between COMSPEC and PATH, for example, the setting goes in when PATH is reached, the first
    // name that sorts after it.
    if (order > 0 && !placed) {
      result.append(kCopyOverwrite).push_back(L'\0');
      placed = true;
    }
    result.append(text).push_back(L'\0');
  }
  // Reached with nothing placed when no name sorts after COPYCMD, or when the block is null or
  // empty.
  if (!placed) result.append(kCopyOverwrite).push_back(L'\0');
  // An empty string, this second null, ends the block.
  result.push_back(L'\0');
  return result;
}

Expected<void> RunInterpreter(const std::wstring& comspec, std::string_view command,
                              const std::wstring& directory, bool delayedExpansionOff) {
  std::wstring environment;
  {
    // The inner scope gives the system's block back as soon as it is copied, before the child
    // starts.
    const EnvironmentStrings current;
    if (current.block == nullptr)
      return HostError{DosErrorFor(Operation::kStartProgram, ERROR_OUTOFMEMORY), ERROR_OUTOFMEMORY};
    environment = InterpreterEnvironment(current.block);
  }
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring commandLine = InterpreterCommandLine(comspec, command, delayedExpansionOff);

  // Only the standard handles are inheritable: every file the host opens
  // is not, so the interpreter sees none of them.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // No standard input at all: a question's read fails and is no answer.
  // (The null device would do on Windows, but wine's cmd.exe asks again
  // for ever at its end.)
  startup.hStdInput = nullptr;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(comspec.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(),
                      directory.empty() ? nullptr : directory.c_str(), &startup,
                      &process)) {
    // Read first, before another call can replace the error.
    const DWORD error = GetLastError();
    return HostError{DosErrorFor(Operation::kStartProgram, error), static_cast<int>(error),
                     "COMSPEC=" + CodePage437FromWide(comspec) + ": " + ReasonFor(error)};
  }
  const UniqueHandle child(process.hProcess);
  // CreateProcessW returns a thread handle as well, which needs an owner though nothing here uses
  // it.
  const UniqueHandle thread(process.hThread);
  WaitForSingleObject(child.get(), INFINITE);
  return {};
}

Expected<CommandReport> RunCopyThroughInterpreter(std::string_view comspec,
                                                  std::string_view composed,
                                                  const std::wstring& directory) {
  const InterpreterCommand prepared = CommandFor(KindOfInterpreter(comspec), composed);
  // A refused command comes back as a report, not as an error, and no process is started.
  if (!prepared.refusal.empty()) return CommandReport{prepared.refusal, true};
  if (auto ran = RunInterpreter(WideFromCodePage437(comspec), prepared.command, directory,
                                prepared.delayedExpansionOff);
      !ran)
    return ran.error();
  return CommandReport{};  // another interpreter gives no reason
}

}  // namespace quillet::windows
