// DOS names seen from a host's current directory.
#include "platform/windows/wide_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/code_page_437.h"

namespace quillet::windows {
namespace {

TEST(AnchoredPath, RelativeRootedAndSameDriveNamesStartFromTheDirectory) {
  struct Case {
    const wchar_t* directory;
    const wchar_t* path;
    const wchar_t* anchored;
  };
  const Case cases[] = {
      {L"C:\\BOARD", L"MAIN.CFG", L"C:\\BOARD\\MAIN.CFG"},
      {L"C:\\BOARD", L"FILES\\GAMES", L"C:\\BOARD\\FILES\\GAMES"},
      {L"C:\\BOARD\\", L"MAIN.CFG", L"C:\\BOARD\\MAIN.CFG"},
      {L"C:\\BOARD", L".", L"C:\\BOARD\\."},
      {L"C:\\BOARD", L"..\\UP", L"C:\\BOARD\\..\\UP"},
      {L"C:\\BOARD", L"", L"C:\\BOARD"},
      // A rooted name is on the directory's drive or share.
      {L"C:\\BOARD", L"\\DATA\\USERFILE.DAT", L"C:\\DATA\\USERFILE.DAT"},
      {L"C:\\", L"\\DATA", L"C:\\DATA"},
      {L"\\\\SERVER\\SHARE\\BOARD", L"\\DATA", L"\\\\SERVER\\SHARE\\DATA"},
      {L"\\\\SERVER\\SHARE\\BOARD", L"MAIN.CFG", L"\\\\SERVER\\SHARE\\BOARD\\MAIN.CFG"},
      // "X:NAME" is in X's current directory: the directory itself on its drive.
      {L"C:\\BOARD", L"C:MAIN.CFG", L"C:\\BOARD\\MAIN.CFG"},
      {L"C:\\BOARD", L"c:FILES\\GAME.ZIP", L"C:\\BOARD\\FILES\\GAME.ZIP"},
      {L"c:\\BOARD", L"C:", L"c:\\BOARD"},
      {L"C:\\BOARD", L"D:MAIN.CFG", L"D:MAIN.CFG"},
      {L"\\\\SERVER\\SHARE\\BOARD", L"C:MAIN.CFG", L"C:MAIN.CFG"},
      // Full paths are their own.
      {L"C:\\BOARD", L"C:\\OTHER\\MAIN.CFG", L"C:\\OTHER\\MAIN.CFG"},
      {L"C:\\BOARD", L"D:\\MAIN.CFG", L"D:\\MAIN.CFG"},
      {L"C:\\BOARD", L"\\\\SERVER\\SHARE\\X", L"\\\\SERVER\\SHARE\\X"},
      // No directory: the process's own, for the system to apply.
      {L"", L"MAIN.CFG", L"MAIN.CFG"},
      {L"", L"\\DATA", L"\\DATA"},
      {L"", L"C:MAIN.CFG", L"C:MAIN.CFG"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnchoredPath(c.directory, c.path), c.anchored)
        << CodePage437FromWide(c.path) << " in " << CodePage437FromWide(c.directory);
  }
}

}  // namespace
}  // namespace quillet::windows
