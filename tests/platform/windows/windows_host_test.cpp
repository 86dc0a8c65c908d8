#include "platform/windows/windows_host.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/windows/win32.h"
#include "windows_test_support.h"

namespace quillet::windows {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDirectory;
using testing::UnsharedHolder;
using testing::WriteFileBytes;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string ReadBack(Host& host, FileId file, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  auto got = host.ReadAt(file, offset, {reinterpret_cast<std::uint8_t*>(bytes.data()), size});
  EXPECT_TRUE(got);
  bytes.resize(got ? *got : 0);
  return bytes;
}

int ErrorOf(const auto& result) { return result ? 0 : result.error().number; }

std::wstring CmdExe() {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system, length) + L"\\cmd.exe";
}

// ---- Opening, reading and writing ----

TEST(WindowsHostFiles, OpenCreatesOnceAndReadsWritesAndAppendsAtTheirPlaces) {
  TempDirectory dir;
  WindowsHost host({});
  auto first = host.Open(dir.Dos("DBSEQ.DAT"), OpenKind::kRecords, Access::kReadWrite, Sharing::kShared);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->created);
  ASSERT_TRUE(host.WriteAt(first->id, 4, Bytes("WXYZ")));
  EXPECT_EQ(*host.Length(first->id), 8u);
  ASSERT_TRUE(host.Close(first->id));

  auto again = host.Open(dir.Dos("dbseq.dat"), OpenKind::kAppend, Access::kReadWrite, Sharing::kNotGiven);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  ASSERT_TRUE(host.WriteAt(again->id, 0, Bytes("ab")));
  ASSERT_TRUE(host.Append(again->id, Bytes("\r\n")));
  ASSERT_TRUE(host.Append(again->id, Bytes("!")));
  EXPECT_EQ(ReadBack(host, again->id, 0, 64), std::string("ab\0\0WXYZ\r\n!", 11));
  EXPECT_EQ(ReadBack(host, again->id, 9, 64), "\n!");  // fewer bytes only at the end
  EXPECT_EQ(ReadBack(host, again->id, 100, 4), "");
  ASSERT_TRUE(host.Close(again->id));
  EXPECT_EQ(ReadFileBytes(dir.path() / L"DBSEQ.DAT"), std::string("ab\0\0WXYZ\r\n!", 11));
}

TEST(WindowsHostFiles, ClosedIdsAreGoneAndTakenAgain) {
  TempDirectory dir;
  WindowsHost host({});
  auto a = host.Open(dir.Dos("A"), OpenKind::kRecords, Access::kRead, Sharing::kShared);
  auto b = host.Open(dir.Dos("B"), OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  ASSERT_TRUE(host.Close(a->id));
  EXPECT_EQ(ErrorOf(host.Close(a->id)), 75);
  EXPECT_EQ(ErrorOf(host.Length(a->id)), 75);
  auto c = host.Open(dir.Dos("C"), OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, a->id);
  EXPECT_TRUE(fs::exists(dir.path() / L"A"));  // a read open creates too
}

// ---- Names ----

TEST(WindowsHostNames, CodePage437BytesNameTheFileTheBoardSees) {
  TempDirectory dir;
  WindowsHost host({});
  // "éTÉ.TXT" written by the host is the file of that UTF-16 name.
  auto made = host.Open(dir.Dos("\x82T\x90.TXT"), OpenKind::kRecords, Access::kReadWrite, Sharing::kShared);
  ASSERT_TRUE(made);
  ASSERT_TRUE(host.WriteAt(made->id, 0, Bytes("by the host")));
  ASSERT_TRUE(host.Close(made->id));
  EXPECT_EQ(ReadFileBytes(dir.path() / L"\u00E9T\u00C9.TXT"), "by the host");

  // "░ñ" made by another program is found by its code page 437 bytes.
  WriteFileBytes(dir.path() / L"\u2591\u00F1.DAT", "by the board");
  auto found = host.Open(dir.Dos("\xB0\xA4.DAT"), OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->created);
  EXPECT_EQ(ReadBack(host, found->id, 0, 64), "by the board");
  ASSERT_TRUE(host.Close(found->id));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

char MissingDrive() {
  const DWORD drives = GetLogicalDrives();
  for (int d = 25; d >= 0; --d)
    if ((drives & (1UL << d)) == 0) return static_cast<char>('A' + d);
  return 0;
}

TEST(WindowsHostNames, WhatIsNoRegularFileIsRefusedWithItsNumber) {
  TempDirectory dir;
  fs::create_directory(dir.path() / L"FILES");
  const char drive = MissingDrive();
  ASSERT_NE(drive, 0);
  struct Case {
    std::string name;
    int number;
  };
  const Case cases[] = {
      {dir.Dos("FILES"), 75},                       // a directory
      {dir.Dos("NUL"), 68},                         // a device, wherever it is named
      {dir.Dos("FILES\\NUL.TXT"), 68},
      {dir.Dos("AUX"), 68},
      {"KYBD:", 68},                                // the shared name checks
      {dir.Dos("GAME?.ZIP"), 64},
      {dir.Dos("NOWHERE\\GAME.ZIP"), 76},
      {std::string(1, drive) + ":GAME.ZIP", 68},    // a drive that does not exist
      {std::string(1, drive) + ":\\GAME.ZIP", 76},
  };
  WindowsHost host({});
  for (const Case& c : cases) {
    for (const Access access : {Access::kRead, Access::kReadWrite}) {
      auto opened = host.Open(c.name, OpenKind::kRecords, access, Sharing::kShared);
      EXPECT_EQ(ErrorOf(opened), c.number) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / L"NOWHERE"));
  EXPECT_FALSE(fs::exists(dir.path() / L"GAME.ZIP"));
}

TEST(WindowsHostNames, SlashesAndDotsAreSeparatorsAndSteps) {
  TempDirectory dir;
  fs::create_directories(dir.path() / L"FILES" / L"GAMES");
  WindowsHost host({});
  auto opened = host.Open(dir.Dos("files/games/../GAMES//NEW.ZIP"), OpenKind::kRecords,
                          Access::kReadWrite, Sharing::kShared);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(host.Close(opened->id));
  EXPECT_TRUE(fs::exists(dir.path() / L"FILES" / L"GAMES" / L"NEW.ZIP"));
}

// ---- The read-only attribute, and deletes ----

TEST(WindowsHostFiles, TheReadOnlyAttributeRefusesWritesAndDeletes) {
  TempDirectory dir;
  const fs::path locked = dir.path() / L"USERFILE.DAT";
  WriteFileBytes(locked, "sysop");
  ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
  WindowsHost host({});
  for (const Access access : {Access::kWrite, Access::kReadWrite})
    EXPECT_EQ(ErrorOf(host.Open(dir.Dos("USERFILE.DAT"), OpenKind::kRecords, access, Sharing::kShared)), 75);
  EXPECT_EQ(ErrorOf(host.Delete(dir.Dos("USERFILE.DAT"))), 75);
  auto read = host.Open(dir.Dos("USERFILE.DAT"), OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(read);
  EXPECT_EQ(ReadBack(host, read->id, 0, 16), "sysop");
  ASSERT_TRUE(host.Close(read->id));
  EXPECT_EQ(ReadFileBytes(locked), "sysop");
}

TEST(WindowsHostFiles, DeleteRemovesOneFileAndTellsWhatIsMissing) {
  TempDirectory dir;
  WriteFileBytes(dir.path() / L"GAME.ZIP", "zip");
  fs::create_directory(dir.path() / L"FILES");
  WindowsHost host({});
  ASSERT_TRUE(host.Delete(dir.Dos("game.zip")));
  EXPECT_FALSE(fs::exists(dir.path() / L"GAME.ZIP"));
  EXPECT_EQ(ErrorOf(host.Delete(dir.Dos("GAME.ZIP"))), 53);
  EXPECT_EQ(ErrorOf(host.Delete(dir.Dos("FILES"))), 53);
  EXPECT_EQ(ErrorOf(host.Delete(dir.Dos("NOWHERE\\GAME.ZIP"))), 76);
  EXPECT_TRUE(fs::is_directory(dir.path() / L"FILES"));
}

// ---- Share modes ----

TEST(WindowsHostSharing, AFileAnotherProcessHoldsUnsharedIs70AndStaysAsItWas) {
  TempDirectory dir;
  const fs::path file = dir.path() / L"GAMES.DAT";
  WriteFileBytes(file, "entry");
  WindowsHost host({});
  {
    UnsharedHolder holder(file);
    ASSERT_TRUE(holder.holding());
    for (const Sharing sharing : {Sharing::kShared, Sharing::kNotGiven})
      for (const Access access : {Access::kRead, Access::kWrite, Access::kReadWrite})
        EXPECT_EQ(ErrorOf(host.Open(dir.Dos("GAMES.DAT"), OpenKind::kAppend, access, sharing)), 70);
    EXPECT_EQ(ErrorOf(host.Delete(dir.Dos("GAMES.DAT"))), 70);
  }
  EXPECT_EQ(ReadFileBytes(file), "entry");
  auto after = host.Open(dir.Dos("GAMES.DAT"), OpenKind::kAppend, Access::kReadWrite, Sharing::kNotGiven);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->created);
  ASSERT_TRUE(host.Close(after->id));
}

TEST(WindowsHostSharing, SharedOpensMeetEachOtherAndAnUnsharedOneMeetsNone) {
  TempDirectory dir;
  const std::string name = dir.Dos("STATHIVE.DAT");
  WindowsHost host({});
  auto first = host.Open(name, OpenKind::kRecords, Access::kReadWrite, Sharing::kShared);
  auto second = host.Open(name, OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(ErrorOf(host.Open(name, OpenKind::kRecords, Access::kRead, Sharing::kNotGiven)), 70);
  ASSERT_TRUE(host.Close(first->id));
  ASSERT_TRUE(host.Close(second->id));

  auto alone = host.Open(name, OpenKind::kRecords, Access::kReadWrite, Sharing::kNotGiven);
  ASSERT_TRUE(alone);
  EXPECT_EQ(ErrorOf(host.Open(name, OpenKind::kRecords, Access::kRead, Sharing::kShared)), 70);
  ASSERT_TRUE(host.Close(alone->id));
}

// ---- The board lock ----

TEST(WindowsHostLock, OneRunAtATimeAndNothingLeftBehind) {
  TempDirectory dir;
  WindowsHostOptions options;
  options.lockTimeout = std::chrono::milliseconds(50);
  WindowsHost host(options);
  WindowsHost other(options);
  {
    auto held = host.LockBoard(dir.Dos());
    ASSERT_TRUE(held);
    auto waited = other.LockBoard(dir.Dos());
    EXPECT_EQ(ErrorOf(waited), 70);
    // The board's own files stay free for the board.
    auto file = other.Open(dir.Dos("DBSEQ.DAT"), OpenKind::kRecords, Access::kReadWrite, Sharing::kNotGiven);
    ASSERT_TRUE(file);
    ASSERT_TRUE(other.Close(file->id));
  }
  auto next = other.LockBoard(dir.Dos());
  ASSERT_TRUE(next);
  next->reset();
  EXPECT_FALSE(fs::exists(dir.path() / L"QUILLET.LCK"));
  EXPECT_EQ(ErrorOf(host.LockBoard(dir.Dos("NOWHERE"))), 76);
}

// ---- The command interpreter ----

// C:\UP and C:\FILES, made for one test in the test's own wine prefix.
class BoardOnDriveC {
 public:
  BoardOnDriveC() {
    ok_ = !fs::exists(up_) && !fs::exists(files_);
    if (!ok_) return;
    fs::create_directories(up_);
    fs::create_directories(files_ / L"GAMES");
  }
  ~BoardOnDriveC() {
    if (!ok_) return;
    std::error_code ignored;
    fs::remove_all(up_, ignored);
    fs::remove_all(files_, ignored);
  }
  bool ok() const { return ok_; }
  fs::path up() const { return up_; }
  fs::path games() const { return files_ / L"GAMES"; }

 private:
  fs::path up_ = L"C:\\UP";
  fs::path files_ = L"C:\\FILES";
  bool ok_ = false;
};

// Sets a variable of this process for the length of a test.
class EnvironmentSetting {
 public:
  EnvironmentSetting(const wchar_t* name, const wchar_t* value) : name_(name) {
    SetEnvironmentVariableW(name, value);
  }
  ~EnvironmentSetting() { SetEnvironmentVariableW(name_, nullptr); }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  const wchar_t* name_;
};

TEST(WindowsHostInterpreter, CmdCopiesOntoThePlaceholderWithoutAsking) {
  BoardOnDriveC board;
  ASSERT_TRUE(board.ok()) << "C:\\UP or C:\\FILES exists already";
  const std::string zip(1000, 'Z');
  WriteFileBytes(board.up() / L"GAME.ZIP", zip);
  WriteFileBytes(board.games() / L"GAME.ZIP", "");  // the run's placeholder
  // Set so, cmd.exe would ask before overwriting, and wait for ever.
  const EnvironmentSetting asking(L"COPYCMD", L"/-Y");

  WindowsHostOptions options;
  options.comspec = CmdExe();
  WindowsHost host(options);
  ASSERT_TRUE(host.RunCommand("COPY C:\\UP\\GAME.ZIP C:\\FILES\\GAMES > nul."));
  EXPECT_EQ(ReadFileBytes(board.games() / L"GAME.ZIP"), zip);
  EXPECT_EQ(ReadFileBytes(board.up() / L"GAME.ZIP"), zip);
}

TEST(WindowsHostInterpreter, TheInterpreterIsToldToOverwrite) {
  TempDirectory dir;
  const EnvironmentSetting asking(L"COPYCMD", L"/-Y");
  WindowsHostOptions options;
  options.comspec = CmdExe();
  WindowsHost host(options);
  ASSERT_TRUE(host.RunCommand("ECHO [%COPYCMD%] > " + dir.Dos("SET.TXT")));
  EXPECT_EQ(ReadFileBytes(dir.path() / L"SET.TXT").substr(0, 4), "[/Y]");
}

TEST(WindowsHostInterpreter, AnInterpreterThatCannotStartIs5) {
  TempDirectory dir;
  WindowsHostOptions options;
  options.comspec = (dir.path() / L"NOCMD.EXE").wstring();
  WindowsHost host(options);
  EXPECT_EQ(ErrorOf(host.RunCommand("COPY A B > nul.")), 5);
  WriteFileBytes(dir.path() / L"NOCMD.EXE", "not a program");
  EXPECT_EQ(ErrorOf(host.RunCommand("COPY A B > nul.")), 5);
}

}  // namespace
}  // namespace quillet::windows
