// The console of the Windows host. Where standard input and output are
// not a console (wine gives one only at a terminal), the console's own
// cases are skipped, unless QUILLET_EXPECT_CONSOLE says there must be one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/windows/win32.h"
#include "platform/windows/windows_host.h"
#include "windows_test_support.h"

namespace quillet::windows {
namespace {

using testing::ReadFileBytes;
using testing::TempDirectory;

// Points a standard handle elsewhere for the length of a test.
class StandardHandle {
 public:
  StandardHandle(DWORD which, HANDLE replacement) : which_(which), saved_(GetStdHandle(which)) {
    SetStdHandle(which, replacement);
  }
  ~StandardHandle() { SetStdHandle(which_, saved_); }
  StandardHandle(const StandardHandle&) = delete;
  StandardHandle& operator=(const StandardHandle&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

UniqueHandle CreateFileFor(const std::filesystem::path& path, DWORD access) {
  return UniqueHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(WindowsConsoleRedirected, BytesGoOutAsTheyAreAndNothingElse) {
  TempDirectory dir;
  const UniqueHandle out = CreateFileFor(dir.path() / L"OUT", GENERIC_WRITE);
  const UniqueHandle in = CreateFileFor(dir.path() / L"IN", GENERIC_READ);
  ASSERT_TRUE(out && in);
  {
    const StandardHandle output(STD_OUTPUT_HANDLE, out.get());
    const StandardHandle input(STD_INPUT_HANDLE, in.get());
    WindowsHost host({});
    EXPECT_FALSE(host.ConsoleIsInteractive());
    host.ClearScreen();
    host.WriteConsole(std::string_view("Done!\r\nbare LF\n\x82\x1a\0end", 21));
    host.WaitForKey();  // no console: returns at once
  }
  EXPECT_EQ(ReadFileBytes(dir.path() / L"OUT"), std::string("Done!\r\nbare LF\n\x82\x1a\0end", 21));
}

class WindowsConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD mode = 0;
    if (GetConsoleMode(in_, &mode) && GetConsoleMode(out_, &mode)) return;
    if (std::getenv("QUILLET_EXPECT_CONSOLE") != nullptr) FAIL() << "no console";
    GTEST_SKIP() << "standard input and output are not a console";
  }

  HANDLE in_ = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out_ = GetStdHandle(STD_OUTPUT_HANDLE);
};

INPUT_RECORD Key(wchar_t c, bool down) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = static_cast<WORD>(c >= L'a' ? c - 32 : c);
  record.Event.KeyEvent.uChar.UnicodeChar = c;
  return record;
}

void Type(HANDLE in, wchar_t c) {
  const INPUT_RECORD press[] = {Key(c, true), Key(c, false)};
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(in, press, 2, &written));
}

// Key presses and releases waiting in the input buffer; the console may
// queue other events (focus, size) of its own.
int PendingKeys(HANDLE in) {
  INPUT_RECORD records[64];
  DWORD count = 0;
  if (!PeekConsoleInputW(in, records, 64, &count)) return -1;
  int keys = 0;
  for (DWORD i = 0; i < count; ++i) keys += records[i].EventType == KEY_EVENT ? 1 : 0;
  return keys;
}

TEST_F(WindowsConsole, IsInteractiveAndClearsTheScreen) {
  WindowsHost host({});
  EXPECT_TRUE(host.ConsoleIsInteractive());
  host.WriteConsole("Quillet\r\nwas here");
  host.ClearScreen();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(out_, &info));
  EXPECT_EQ(info.dwCursorPosition.X, 0);
  EXPECT_EQ(info.dwCursorPosition.Y, 0);
  wchar_t cells[8] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterW(out_, cells, 7, COORD{0, 0}, &read));
  EXPECT_EQ(std::wstring(cells, read), std::wstring(read, L' '));
}

// Keys pressed before the prompt are thrown away; the key after it ends
// the wait.
TEST_F(WindowsConsole, WaitsForAFreshKey) {
  WindowsHost host({});
  FlushConsoleInputBuffer(in_);
  Type(in_, L'a');
  Type(in_, L'b');
  ASSERT_EQ(PendingKeys(in_), 4);

  std::atomic<bool> returned = false;
  std::thread prompt([&] {
    host.WaitForKey();
    returned = true;
  });
  while (PendingKeys(in_) != 0 && !returned) std::this_thread::yield();
  const bool returnedOnStaleKeys = returned;
  Type(in_, L'y');
  prompt.join();
  EXPECT_FALSE(returnedOnStaleKeys);
  // Only the release of the fresh key is left.
  EXPECT_EQ(PendingKeys(in_), 1);
  FlushConsoleInputBuffer(in_);
}

}  // namespace
}  // namespace quillet::windows
