// WindowsHost: the Host of Win32, native or under wine.
//
// Meets the contract of host.h with the wide-character API: names are DOS
// names in code page 437 (see wide_path.h); each open asks for the share
// mode its DOS open would have asked SHARE for, so a file that another
// process holds against us is 70 at once; only disk files are opened; and
// FILE_ATTRIBUTE_READONLY is the DOS read-only attribute it always was,
// for every user. No handle the host opens is inherited by a child.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/host.h"

namespace quillet::windows {

struct WindowsHostOptions {
  std::wstring comspec;  // empty: the built-in interpreter
  std::chrono::milliseconds lockTimeout = std::chrono::minutes(10);

  // Reads COMSPEC.
  static WindowsHostOptions FromEnvironment();
};

class WindowsHost final : public Host {
 public:
  explicit WindowsHost(WindowsHostOptions options);
  ~WindowsHost() override;
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  Expected<OpenedFile> Open(std::string_view name, OpenKind kind, Access access,
                            Sharing sharing) override;
  Expected<std::uint64_t> Length(FileId file) override;
  Expected<std::size_t> ReadAt(FileId file, std::uint64_t offset,
                               std::span<std::uint8_t> into) override;
  Expected<void> WriteAt(FileId file, std::uint64_t offset,
                         std::span<const std::uint8_t> bytes) override;
  Expected<void> Append(FileId file, std::span<const std::uint8_t> bytes) override;
  Expected<void> Close(FileId file) override;
  Expected<void> Delete(std::string_view name) override;
  Expected<void> RunCommand(std::string_view command) override;
  Expected<std::unique_ptr<BoardLock>> LockBoard(std::string_view directory) override;
  LocalTime Now() override;
  void WriteConsole(std::string_view bytes) override;
  void ClearScreen() override;
  bool ConsoleIsInteractive() override;
  void WaitForKey() override;

 private:
  // File ids index the open handles (HANDLE, a void*); a closed one's slot
  // is null and taken again by the next open.
  FileId Adopt(void* handle);
  void* HandleOf(FileId file) const;

  WindowsHostOptions options_;
  std::vector<void*> handles_;
  bool interactive_;
};

// Keeps Ctrl-C and Ctrl-Break from stopping the run between two writes.
// A handler routine, unlike ignoring the events outright, is not inherited:
// the interpreter gets the defaults.
void IgnoreInterruptions();

}  // namespace quillet::windows
