// Host paths cut into directory and name, by each host's rules.
#include "platform/host_path.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// The directory half keeps its closing separator, so directory and name put end to end give the
// path back: "C:import.log" becomes "C:" and "import.log" under Windows rules. The one exception
// is a path without a separator, whose directory is "." though the path never said so. A path that
// ends in its separator has an empty name.
TEST(HostPath, CutsAfterTheLastSeparatorOfEachStyle) {
  struct Case {
    const char* path;
    // Passed in with each row and not taken from the build, so the Windows rules are tested on a
    // POSIX host too.
    PathStyle style;
    const char* directory;
    const char* name;
  };
  const Case cases[] = {
      {"import.log", PathStyle::kPosix, ".", "import.log"},
      {"logs/import.log", PathStyle::kPosix, "logs/", "import.log"},
      {"/var/log/quillet.log", PathStyle::kPosix, "/var/log/", "quillet.log"},
      {"/quillet.log", PathStyle::kPosix, "/", "quillet.log"},
      // A backslash and a colon are characters of a POSIX name.
      {"logs\\import.log", PathStyle::kPosix, ".", "logs\\import.log"},
      {"C:import.log", PathStyle::kPosix, ".", "C:import.log"},
      {"a\\b/c\\d.log", PathStyle::kPosix, "a\\b/", "c\\d.log"},
      {"import.log", PathStyle::kWindows, ".", "import.log"},
      {"C:\\board\\logs\\import.log", PathStyle::kWindows, "C:\\board\\logs\\", "import.log"},
      {"C:/board/logs/import.log", PathStyle::kWindows, "C:/board/logs/", "import.log"},
      {"logs\\day/import.log", PathStyle::kWindows, "logs\\day/", "import.log"},
      {"logs/day\\import.log", PathStyle::kWindows, "logs/day\\", "import.log"},
      {"C:\\import.log", PathStyle::kWindows, "C:\\", "import.log"},
      {"\\import.log", PathStyle::kWindows, "\\", "import.log"},
      // A drive's current directory.
      {"C:import.log", PathStyle::kWindows, "C:", "import.log"},
      {"\\\\server\\share\\import.log", PathStyle::kWindows, "\\\\server\\share\\", "import.log"},
      {"logs\\", PathStyle::kWindows, "logs\\", ""},
  };
  for (const Case& c : cases) {
    const HostPathParts parts = SplitHostPath(c.path, c.style);
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
  }
}

// A separator goes in where the directory does not already end in one by its style's rules. "C:"
// gets none, because "C:\NOTES.TXT" would be in the drive's root and not in its current directory;
// an empty directory gets none either, which would turn a relative name into a rooted one.
TEST(HostPath, JoinsANameWithTheStylesOwnSeparator) {
  struct Case {
    const char* directory;
    PathStyle style;
    const char* joined;
  };
  const Case cases[] = {
      {"/srv/uploads", PathStyle::kPosix, "/srv/uploads/NOTES.TXT"},
      {"/srv/uploads/", PathStyle::kPosix, "/srv/uploads/NOTES.TXT"},
      {"/", PathStyle::kPosix, "/NOTES.TXT"},
      // A backslash is a character of a POSIX name.
      {"up\\", PathStyle::kPosix, "up\\/NOTES.TXT"},
      {"C:\\UPLOADS", PathStyle::kWindows, "C:\\UPLOADS\\NOTES.TXT"},
      {"C:\\UPLOADS\\", PathStyle::kWindows, "C:\\UPLOADS\\NOTES.TXT"},
      {"C:/UPLOADS/", PathStyle::kWindows, "C:/UPLOADS/NOTES.TXT"},
      {"C:\\", PathStyle::kWindows, "C:\\NOTES.TXT"},
      {"C:", PathStyle::kWindows, "C:NOTES.TXT"},
      {"", PathStyle::kWindows, "NOTES.TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinHostPath(c.directory, "NOTES.TXT", c.style), c.joined) << c.directory;
}

}  // namespace
}  // namespace quillet
