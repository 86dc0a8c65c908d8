/*
 * Finds where the program's name ends in a command line and returns a view of the rest, which
 * lives only as long as the caller's text.
 */
#include "platform/windows/command_tail.h"

namespace quillet::windows {

std::wstring_view CommandTailOf(std::wstring_view commandLine) {
  std::size_t i = 0;
  bool quoted = false;
  for (; i < commandLine.size(); ++i) {
    const wchar_t c = commandLine[i];
    // Quotes only switch the state, so blanks inside "C:\My Dir\q.exe" do not end the name.
    if (c == L'"')
      quoted = !quoted;
    else if (!quoted && (c == L' ' || c == L'\t'))
      break;
  }
  while (i < commandLine.size() && (commandLine[i] == L' ' || commandLine[i] == L'\t')) ++i;
  return commandLine.substr(i);
}

}  // namespace quillet::windows
