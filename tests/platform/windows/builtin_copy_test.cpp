#include "platform/windows/builtin_copy.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/windows/win32.h"
#include "platform/windows/windows_host.h"
#include "windows_test_support.h"

namespace quillet::windows {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDirectory;
using testing::WriteFileBytes;

FILETIME ModifiedAt(const fs::path& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  FILETIME modified{};
  EXPECT_TRUE(file && GetFileTime(file.get(), nullptr, nullptr, &modified));
  return modified;
}

void SetModified(const fs::path& path, FILETIME when) {
  const UniqueHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file && SetFileTime(file.get(), nullptr, nullptr, &when));
}

std::vector<std::wstring> NamesIn(const fs::path& directory) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

class BuiltinCopyTest : public ::testing::Test {
 protected:
  BuiltinCopyTest() {
    fs::create_directories(dir_.path() / L"UP");
    fs::create_directories(dir_.path() / L"FILES" / L"GAMES");
    WriteFileBytes(dir_.path() / L"UP" / L"GAME.ZIP", std::string(3000, 'g'));
  }
  fs::path At(const wchar_t* relative) const { return dir_.path() / relative; }
  std::string Dos(std::string_view relative) const { return dir_.Dos(relative); }

  TempDirectory dir_;
};

TEST_F(BuiltinCopyTest, ReplacesThePlaceholderWithTheSourcesBytesAndTime) {
  WriteFileBytes(At(L"FILES\\GAMES\\GAME.ZIP"), "");
  const FILETIME past{0x12345600, 0x01D00000};  // 2014
  SetModified(At(L"UP\\GAME.ZIP"), past);

  EXPECT_EQ(CopyFileAtomically(Dos("UP\\GAME.ZIP"), Dos("FILES\\GAMES")), "1 file(s) copied");
  EXPECT_EQ(ReadFileBytes(At(L"FILES\\GAMES\\GAME.ZIP")), std::string(3000, 'g'));
  const FILETIME copied = ModifiedAt(At(L"FILES\\GAMES\\GAME.ZIP"));
  EXPECT_EQ(CompareFileTime(&past, &copied), 0);
  EXPECT_EQ(NamesIn(At(L"FILES\\GAMES")), std::vector<std::wstring>{L"GAME.ZIP"});
  EXPECT_EQ(ReadFileBytes(At(L"UP\\GAME.ZIP")), std::string(3000, 'g'));
}

TEST_F(BuiltinCopyTest, RefusesWhatItCannotCopyAndLeavesTheTargetAsItWas) {
  WriteFileBytes(At(L"FILES\\GAMES\\KEPT.ZIP"), "kept");
  ASSERT_TRUE(SetFileAttributesW(At(L"FILES\\GAMES\\KEPT.ZIP").c_str(), FILE_ATTRIBUTE_READONLY));
  struct Case {
    std::string source;
    std::string destination;
    std::string message;
  };
  const Case cases[] = {
      {Dos("UP\\NONE.ZIP"), Dos("FILES\\GAMES"), "File not found - " + Dos("UP\\NONE.ZIP")},
      {Dos("UP"), Dos("FILES\\GAMES"), "File not found - " + Dos("UP")},
      {Dos("UP\\GAME.ZIP"), Dos("FILES\\NONE\\"), "Invalid directory"},
      {Dos("UP\\GAME.ZIP"), Dos("FILES\\NONE\\GAME.ZIP"), "Invalid directory"},
      {Dos("UP\\GAME.ZIP"), Dos("FILES\\GAMES\\KEPT.ZIP"), "Access denied"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CopyFileAtomically(c.source, c.destination), c.message) << c.source << " " << c.destination;
  EXPECT_EQ(ReadFileBytes(At(L"FILES\\GAMES\\KEPT.ZIP")), "kept");
  EXPECT_EQ(NamesIn(At(L"FILES\\GAMES")), std::vector<std::wstring>{L"KEPT.ZIP"});
  EXPECT_FALSE(fs::exists(At(L"FILES\\NONE")));
}

TEST_F(BuiltinCopyTest, TheHostRunsItWhenNoInterpreterIsNamed) {
  WindowsHost host({});
  ASSERT_TRUE(host.RunCommand("COPY " + Dos("UP\\GAME.ZIP") + " " + Dos("FILES\\GAMES\\NEW.ZIP") + " > NUL"));
  EXPECT_EQ(ReadFileBytes(At(L"FILES\\GAMES\\NEW.ZIP")), std::string(3000, 'g'));
}

}  // namespace
}  // namespace quillet::windows
