/*
 * Checks how the text after the program's name is turned into an upload request or refused. Read
 * flattens either outcome into one string, so each test can be a table of inputs and expected
 * strings. A request shows its four parts split by bars, and a refusal shows its message lines.
 * The tables fix the order of the rules as well: option, words, word count, then wildcards.
 */
#include "upload/command_line.h"

#include <gtest/gtest.h>

#include "testing/expected_text.h"
#include "support/run_end.h"

namespace quillet {
namespace {

// "mode|source|database|description", or the refusal's lines joined by "\n".
std::string Read(std::string_view tail) {
  try {
    const UploadRequest r = ReadCommandLine(tail);
    const std::string mode = r.mode == UploadMode::kMove ? "M" : "C";
    return mode + "|" + r.sourcePath + "|" + r.databaseName + "|" + r.shortDescription;
  } catch (const RunRefusal& refusal) {
    std::string lines;
    // The last line gets its line break too, which is why the expected refusals end in "\n".
    for (const std::string& line : refusal.lines) lines += line + "\n";
    return lines;
  }
}

TEST(CommandLine, ReadsOneOptionThenWordsSplitAtBlanks) {
  struct Case {
    std::string_view tail;
    std::string_view request;
  };
  // An option is read only at the start and takes three characters, whatever the third is:
  // "/Mfile.zip" loses its "f" and gives "ILE.ZIP". ASCII letters are raised and \xE9 is left
  // alone. A carriage return or a zero byte ends the text, but a tab is an ordinary character. The
  // explicit length of 17 keeps the zero byte and "here" inside the view.
  const Case cases[] = {
      {"file.zip db", "C|FILE.ZIP|DB|"},
      {"/m file.zip db", "M|FILE.ZIP|DB|"},
      {"/C file.zip db", "C|FILE.ZIP|DB|"},
      {"/Mfile.zip db", "M|ILE.ZIP|DB|"},
      {"file.zip /m db", "C|FILE.ZIP|/M|DB"},
      {"/C /M x.zip db", "C|/M|X.ZIP|DB"},
      {"   x.zip    db    two   words  ", "C|X.ZIP|DB|TWO   WORDS"},
      {"x.zip db desc*?", "C|X.ZIP|DB|DESC*?"},
      {"x.zip d*b", "C|X.ZIP|D*B|"},
      {"c:\\up\\x.zip db \xE9t\xE9", "C|C:\\UP\\X.ZIP|DB|\xE9T\xE9"},
      {"x.zip db cut\rhere", "C|X.ZIP|DB|CUT"},
      {std::string_view("x.zip db cut\0here", 17), "C|X.ZIP|DB|CUT"},
      {"x.zip db \ttab", "C|X.ZIP|DB|\tTAB"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.tail), c.request) << c.tail;
}

TEST(CommandLine, CutsTheDescriptionAtSixtyFourCharacters) {
  const std::string words(63, 'A');
  // The description is 66 characters long and the cut leaves 63 letters and the blank. That blank
  // stays, so trailing blanks are dropped before the cut and not after it.
  EXPECT_EQ(Read("x.zip db " + words + " BC"), "C|X.ZIP|DB|" + words + " ");
  EXPECT_EQ(Read("x.zip db " + words + "B"), "C|X.ZIP|DB|" + words + "B");
}

TEST(CommandLine, RefusesWhatIsNotAnUpload) {
  const std::string usage = testing::UsageText("\n");
  const std::string wildcard = "Filenames cannot contain * or ?\n";
  // A tab does not split words, so "file.zip\tdb" counts as one, and a leading carriage return
  // leaves none. Only the source is held to the wildcard rule; the table above accepts "D*B" as a
  // database.
  const std::pair<std::string_view, std::string> cases[] = {
      {"", usage},
      {"   ", usage},
      {"file.zip", usage},
      {"/C", usage},
      {"/M file.zip", usage},
      {"file.zip\tdb", usage},
      {"\rfile.zip db", usage},
      {"*.zip", usage},  // the words are counted first
      {"*.zip db", wildcard},
      {"file?.zip db desc", wildcard},
  };
  for (const auto& [tail, refusal] : cases) EXPECT_EQ(Read(tail), refusal) << tail;
}

}  // namespace
}  // namespace quillet
