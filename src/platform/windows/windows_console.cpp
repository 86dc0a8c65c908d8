// The clock and the console of the Windows host.
#include "platform/windows/windows_host.h"

#include <algorithm>

#include "platform/windows/win32.h"

namespace quillet::windows {
namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

bool IsModifierKey(WORD key) {
  switch (key) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL: case VK_NUMLOCK:
    case VK_SCROLL: case VK_LWIN: case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// WriteFile, not the C runtime: the bytes go out as they are, CR LF and
// code page 437 included, with no text-mode translation.
// Returns false where not all of `bytes` could be written.
bool WriteAllTo(DWORD which, std::string_view bytes) {
  const HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return bytes.empty();
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
    if (!WriteFile(out, bytes.data(), chunk, &put, nullptr) || put == 0) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

}  // namespace

std::int64_t WindowsHost::NowNanoseconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // 100-nanosecond ticks from 1601.
  const auto ticks =
      static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
  return (ticks - 116444736000000000) * 100;
}

LocalTime WindowsHost::Now() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth,  now.wDay, now.wHour, now.wMinute, now.wSecond,
                   now.wMilliseconds / 10};
}

void WindowsHost::WriteConsole(std::string_view bytes) {
  if (!WriteAllTo(STD_OUTPUT_HANDLE, bytes)) consoleFailed_ = true;
}

void WindowsHost::WriteError(std::string_view bytes) { (void)WriteAllTo(STD_ERROR_HANDLE, bytes); }

void WindowsHost::ClearScreen() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out, &info)) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home{0, 0};
  DWORD written = 0;
  FillConsoleOutputCharacterW(out, L' ', cells, home, &written);
  FillConsoleOutputAttribute(out, info.wAttributes, cells, home, &written);
  SetConsoleCursorPosition(out, home);
}

bool WindowsHost::ConsoleIsInteractive() { return interactive_; }

// Console input records carry no echo; a key is a key press that is not a
// shift or lock key on its own.
void WindowsHost::WaitForKey() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!IsConsole(in)) return;
  FlushConsoleInputBuffer(in);
  while (true) {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!ReadConsoleInputW(in, &record, 1, &read)) return;
    if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !IsModifierKey(record.Event.KeyEvent.wVirtualKeyCode))
      return;
  }
}

}  // namespace quillet::windows
