/*
 * Checks both directions of the code page 437 conversion: single bytes against the system's
 * MultiByteToWideChar, then a round trip, then wide text with characters that have no byte.
 */
#include "platform/windows/code_page_437.h"

#include <gtest/gtest.h>

#include "platform/windows/win32.h"

namespace quillet::windows {
namespace {

// The system's own table of code page 437 is the independent witness.
TEST(CodePage437, AgreesWithTheSystemForEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    wchar_t expected = 0;
    ASSERT_EQ(MultiByteToWideChar(437, 0, &c, 1, &expected, 1), 1);
    EXPECT_EQ(WideFromCodePage437(std::string_view(&c, 1)), std::wstring(1, expected))
        << "byte " << byte;
  }
}

// A round trip over all 256 bytes fails if two bytes share a character. Byte 0 comes first, so
// neither conversion may stop at a NUL.
TEST(CodePage437, EveryByteComesBackFromItsCharacter) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  EXPECT_EQ(CodePage437FromWide(WideFromCodePage437(all)), all);
}

TEST(CodePage437, CharactersItLacksBecomeQuestionMarks) {
  struct Case {
    std::wstring text;
    std::string bytes;
  };
  // The surrogate pair must give one question mark, not two: three characters in four units become
  // a?b.
  const Case cases[] = {
      {L"GAME.ZIP", "GAME.ZIP"},
      {L"\u00E9T\u00C9", "\x82T\x90"},
      {L"\u2591\u03A9\u00A0", "\xB0\xEA\xFF"},
      {L"\u20AC5", "?5"},                  // the euro sign came after 437
      {L"a\U0001F600b", "a?b"},            // one character in two units
      {L"\u00E8\u00E0\u0101", "\x8A\x85?"},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePage437FromWide(c.text), c.bytes);
}

}  // namespace
}  // namespace quillet::windows
