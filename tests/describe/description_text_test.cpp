/*
 * Checks how raw description text is split into lines, judged for content, and composed into a
 * short description of limited width and a long one of at most twenty lines. The tests are tables
 * of byte strings with their expected results. HasText is held against Compose on the same inputs,
 * since the two must agree on what counts as blank.
 */
#include "describe/description_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quillet {
namespace {

// The width of the catalogue entry's short description.
constexpr std::size_t kWidth = 64;

// The expected long text has CR LF between its lines and no line end after the last.
struct ComposeCase {
  const char* name;
  std::string text;
  std::string shortDescription;
  std::string longLines;
};

// Ends each line, the last one too: two lines with "\n" give "L1\nL2\n". Expected texts therefore
// use one line fewer and add the last without its end.
std::string Lines(int count, const std::string& end) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "L" + std::to_string(i) + end;
  return text;
}

// The short description is the first line with a letter or digit, trimmed and without escape
// sequences; if there is none, the first line that is not blank. So a frame's top row is passed
// over, but "***" is taken when nothing better follows. The long text keeps its escapes.
TEST(Compose, MakesTheShortAndTheLongDescription) {
  const ComposeCase cases[] = {
      {"Empty", "", "", ""},
      {"OneLineWithoutEnd", "Super Game", "Super Game", "Super Game"},
      {"CrLf", "One\r\nTwo\r\n", "One", "One\r\nTwo"},
      {"Lf", "One\nTwo\n", "One", "One\r\nTwo"},
      {"Cr", "One\rTwo\r", "One", "One\r\nTwo"},
      {"MixedEnds", "A\r\nB\nC\rD", "A", "A\r\nB\r\nC\r\nD"},
      {"CaseKept", "sUPER gAME\r\n", "sUPER gAME", "sUPER gAME"},
      {"ShortIsFirstNonBlankLineTrimmed", "\r\n   \r\n  Title here  \r\nBody", "Title here",
       "\r\n\r\n  Title here\r\nBody"},
      {"ShortCutTo64", std::string(70, 'a') + "\r\n", std::string(64, 'a'), std::string(70, 'a')},
      {"TrailingBlanksRemovedInnerKept", "A  B   \r\nC \r\n", "A  B", "A  B\r\nC"},
      {"BlankLinesAtTheEndDropped", "A\r\n\r\n   \r\n\r\n", "A", "A"},
      {"InnerBlankLinesKept", "A\r\n\r\nB\r\n", "A", "A\r\n\r\nB"},
      {"TwentyLinesKept", Lines(20, "\r\n"), "L1", Lines(19, "\r\n") + "L20"},
      {"TwentyFiveLinesCutToTwenty", Lines(25, "\n"), "L1", Lines(19, "\r\n") + "L20"},
      {"NoBlankEndAfterTheCut", Lines(18, "\n") + "\n\n\nL22\n", "L1", Lines(17, "\r\n") + "L18"},
      {"ControlCharactersBecomeBlanks", std::string("A\0B\tC\x1a", 6), "A B C", "A B C"},
      {"EscapesLeaveTheShortKeptInTheLong", "\x1b[1;33mGold\x1b[0m\r\n", "Gold",
       "\x1b[1;33mGold\x1b[0m"},
      {"LoneEscapeLeavesTheShort", "\x1b" "A\x1b[s\r\n", "A", "\x1b" "A\x1b[s"},
      {"FrameAboveTheTitlePassedOver", "\xc9\xcd\xcd\xbb\r\n\xba Cool Game 2 \xba\r\n\xc8\xcd\xcd\xbc",
       "\xba Cool Game 2 \xba", "\xc9\xcd\xcd\xbb\r\n\xba Cool Game 2 \xba\r\n\xc8\xcd\xcd\xbc"},
      {"GraphicsRowThenDigits", "\xb0\xb1\xb2\xdb\r\n\x1b[31m  \x1b[0m\r\n1993\r\n", "1993",
       "\xb0\xb1\xb2\xdb\r\n\x1b[31m  \x1b[0m\r\n1993"},
      {"AccentedLetterIsALetter", "--\r\n\x82t\x82\r\n", "\x82t\x82", "--\r\n\x82t\x82"},
      {"NoLetterAnywhereTakesTheFirstNotBlank", "\r\n***\r\n+++\r\n", "***", "\r\n***\r\n+++"},
      {"OnlyEscapesIsBlank", "\x1b[0m\r\n", "", "\x1b[0m"},
      {"HighBytesKept", "\xc9\xcd\xbb Box \xb0\xb1\xb2", "\xc9\xcd\xbb Box \xb0\xb1\xb2",
       "\xc9\xcd\xbb Box \xb0\xb1\xb2"},
      {"OnlyControlCharacters", std::string("\0\0\x1a", 3), "", ""},
      {"DeleteIsAGlyph", "\x7f", "\x7f", "\x7f"},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FileDescription description = Compose(c.text, kWidth);
    EXPECT_EQ(description.shortDescription, c.shortDescription);
    EXPECT_EQ(description.longLines, c.longLines);
  }
}

// HasText tells in one pass what composing the text would: whether some
// line keeps a character that is no blank once control characters are
// blanks and escape sequences are gone.
TEST(HasText, AgreesWithTheComposedShortDescription) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"   \t\r\n \x01", false},
      {"x", true},
      {"\x7f", true},
      {"\xb0\xb1", true},                  // box drawing, no letter: still text
      {"\x1b[1;33m\x1b[0m  ", false},       // escapes alone
      {"\x1b[1;33mGAME\x1b[0m", true},
      {"\x1b[12\nX", true},                  // a sequence ends with its line
      {"\x1b[12\r\n", false},
      {"\x1b[\t1m", false},                  // a control character inside a sequence
      {"\x1bX", true},                       // a lone ESC is dropped, what follows stays
      {"\x1b", false},
      {"\x1b[", false},
      {" \x1b[m \x1b[K\n\n-", true},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_EQ(HasText(text), expected);
    // An empty short description must mean the same as no text, in both directions, so a change to
    // what either function treats as blank has to be made in both.
    EXPECT_EQ(!Compose(text, kWidth).shortDescription.empty(), expected);
  }
}

TEST(SplitLines, SplitsAtEachKindOfLineEnd) {
  using Lines = std::vector<std::string_view>;
  // A line end closes a line and does not open another: empty text has no lines, and "a\r\n" has
  // one.
  EXPECT_EQ(SplitLines(""), Lines{});
  EXPECT_EQ(SplitLines("a"), Lines{"a"});
  EXPECT_EQ(SplitLines("a\r\n"), Lines{"a"});
  // CR LF is one end, but LF CR is two, with an empty line between them.
  EXPECT_EQ(SplitLines("a\n\rb"), (Lines{"a", "", "b"}));
  // Read as CR, CR LF, LF: three ends, so three empty lines.
  EXPECT_EQ(SplitLines("\r\r\n\n"), (Lines{"", "", ""}));
  EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (Lines{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace quillet
