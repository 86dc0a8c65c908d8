/*
 * Checks where the program name ends in a raw command line and what is left after it. Quotes may
 * open or close inside the name, so a blank ends it only outside quotes; blanks before the tail
 * are dropped, while those within and after it stay.
 */
#include "platform/windows/command_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::windows {
namespace {

TEST(CommandTail, FollowsTheProgramNameAsTheCRuntimeEndsIt) {
  struct Case {
    std::wstring_view line;
    std::wstring_view tail;
  };
  // After "C:\quillet.exe" the x still belongs to the name, so the tail is y.
  const Case cases[] = {
      {L"quillet.exe GAME.ZIP GAMES", L"GAME.ZIP GAMES"},
      {L"quillet", L""},
      {L"quillet.exe \t  /M  x\t y ", L"/M  x\t y "},
      {L"\"C:\\Program Files\\quillet.exe\" /C x", L"/C x"},
      {L"C:\\a\" b\"\\quillet.exe x", L"x"},
      {L"\"C:\\dir\\\" x", L"x"},  // no escapes: the backslash ends the path
      {L"\"C:\\quillet.exe\"x y", L"y"},
      {L"\"never closed x y", L""},
      {L"q.exe \"A fine   game\" kept", L"\"A fine   game\" kept"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::wstring(CommandTailOf(c.line)), std::wstring(c.tail))
        << std::string(c.line.begin(), c.line.end());
}

}  // namespace
}  // namespace quillet::windows
