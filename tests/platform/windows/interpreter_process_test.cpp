/*
 * Checks the two strings handed to a new command interpreter: its environment block and its
 * command line. The environment cases are lists of entries, packed into a block, passed through
 * InterpreterEnvironment and unpacked again to compare. The command lines are compared whole.
 */
#include "platform/windows/interpreter_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::windows {
namespace {

std::wstring BlockOf(const std::vector<std::wstring>& entries) {
  std::wstring block;
  for (const std::wstring& entry : entries) block.append(entry).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The walk ends at the first empty entry, so it tells nothing of what may follow. The whole-block
// comparison in the test below covers that.
std::vector<std::wstring> EntriesOf(const std::wstring& block) {
  std::vector<std::wstring> entries;
  for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
    entries.emplace_back(block.c_str() + at);
    at += entries.back().size() + 1;
  }
  return entries;
}

TEST(InterpreterEnvironment, HoldsCopyOverwriteOnceInItsPlace) {
  struct Case {
    std::vector<std::wstring> given;
    std::vector<std::wstring> passed;
  };
  const Case cases[] = {
      {{}, {L"COPYCMD=/Y"}},
      {{L"=C:=C:\\BBS", L"ALLUSERSPROFILE=C:\\", L"PATH=C:\\DOS"},
       {L"=C:=C:\\BBS", L"ALLUSERSPROFILE=C:\\", L"COPYCMD=/Y", L"PATH=C:\\DOS"}},
      // The sysop's own setting would make the copy ask; it gives way.
      {{L"copycmd=/-Y", L"TEMP=C:\\TMP"}, {L"COPYCMD=/Y", L"TEMP=C:\\TMP"}},
      {{L"COPYCMD=/-Y"}, {L"COPYCMD=/Y"}},
      {{L"A=1", L"COPY=2", L"COPYCMDX=3"}, {L"A=1", L"COPY=2", L"COPYCMD=/Y", L"COPYCMDX=3"}},
      {{L"COMSPEC=C:\\CMD.EXE"}, {L"COMSPEC=C:\\CMD.EXE", L"COPYCMD=/Y"}},
  };
  for (const Case& c : cases) {
    const std::wstring passed = InterpreterEnvironment(BlockOf(c.given).c_str());
    EXPECT_EQ(EntriesOf(passed), c.passed);
    EXPECT_EQ(passed.back(), L'\0');
    // Catches stray characters after the closing null, which EntriesOf would not see.
    EXPECT_EQ(passed, BlockOf(c.passed));
  }
}

TEST(InterpreterCommandLine, QuotesTheInterpreterAndPassesTheCommandInCodePage437) {
  EXPECT_EQ(InterpreterCommandLine(L"C:\\windows\\system32\\cmd.exe",
                                   "COPY C:\\UP\\GAME.ZIP C:\\FILES\\GAMES > nul."),
            L"\"C:\\windows\\system32\\cmd.exe\" /C COPY C:\\UP\\GAME.ZIP C:\\FILES\\GAMES > nul.");
  // In code page 437 the bytes 0x82 and 0x90 are U+00E9 and U+00C9.
  EXPECT_EQ(InterpreterCommandLine(L"C:\\Program Files\\4DOS.EXE", "COPY \x82T\x90.TXT X > nul"),
            L"\"C:\\Program Files\\4DOS.EXE\" /C COPY \u00E9T\u00C9.TXT X > nul");
  // /V:OFF turns delayed expansion off in cmd.exe, so the ! in the name stays an ordinary
  // character.
  EXPECT_EQ(InterpreterCommandLine(L"C:\\CMD.EXE", "COPY \"A!.ZIP\" B > nul.", true),
            L"\"C:\\CMD.EXE\" /V:OFF /C COPY \"A!.ZIP\" B > nul.");
}

}  // namespace
}  // namespace quillet::windows
