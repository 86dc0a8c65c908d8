/*
 * Checks the built-in COPY against real files in a temporary directory, both by calling
 * CopyFileAtomically and through the host's RunCommand. The fixture gives each test a fresh tree
 * with a 3000-byte source in UP and an empty FILES\GAMES. A test adds what the target should hold
 * beforehand, copies, then checks the reported outcome as well as the disk. Listing the whole
 * target directory shows temporary files left behind, which a look at the copy alone would miss.
 */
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

// Opening for attributes alone is enough to read the time. EXPECT is used because ASSERT cannot
// return from a function that has a value; on failure the caller gets a zero time and the test is
// marked failed.
FILETIME ModifiedAt(const fs::path& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  FILETIME modified{};
  EXPECT_TRUE(file && GetFileTime(file.get(), nullptr, nullptr, &modified));
  return modified;
}

// A failed ASSERT here leaves only this helper: the calling test goes on, though it is marked
// failed.
void SetModified(const fs::path& path, FILETIME when) {
  const UniqueHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file && SetFileTime(file.get(), nullptr, nullptr, &when));
}

std::vector<std::wstring> NamesIn(const fs::path& directory) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().wstring());
  // Directory iteration has no fixed order, so the names are sorted to compare with a list.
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
  // An old time that a copy made now could not carry by chance, so equal times below mean it was
  // taken from the source.
  const FILETIME past{0x12345600, 0x01D00000};  // 2014
  SetModified(At(L"UP\\GAME.ZIP"), past);

  const CopyOutcome outcome = CopyFileAtomically(Dos("UP\\GAME.ZIP"), Dos("FILES\\GAMES"));
  EXPECT_EQ(outcome.message, "1 file(s) copied");
  EXPECT_EQ(outcome.reason, "");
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
    bool sourceAtFault;
  };
  // A directory named as the source is reported as a file not found. A missing target directory
  // gives the same message with or without a file name after it, and only the source problems set
  // sourceAtFault.
  const Case cases[] = {
      {Dos("UP\\NONE.ZIP"), Dos("FILES\\GAMES"), "File not found - " + Dos("UP\\NONE.ZIP"), true},
      {Dos("UP"), Dos("FILES\\GAMES"), "File not found - " + Dos("UP"), true},
      {Dos("UP\\GAME.ZIP"), Dos("FILES\\NONE\\"), "Invalid directory", false},
      {Dos("UP\\GAME.ZIP"), Dos("FILES\\NONE\\GAME.ZIP"), "Invalid directory", false},
      {Dos("UP\\GAME.ZIP"), Dos("FILES\\GAMES\\KEPT.ZIP"), "Access denied", false},
  };
  for (const Case& c : cases) {
    const CopyOutcome outcome = CopyFileAtomically(c.source, c.destination);
    EXPECT_EQ(outcome.message, c.message) << c.source << " " << c.destination;
    EXPECT_FALSE(outcome.reason.empty()) << c.source << " " << c.destination;
    EXPECT_EQ(outcome.sourceAtFault, c.sourceAtFault) << c.source << " " << c.destination;
  }
  EXPECT_EQ(ReadFileBytes(At(L"FILES\\GAMES\\KEPT.ZIP")), "kept");
  // Neither a temporary file nor a partial GAME.ZIP may remain after the refusals.
  EXPECT_EQ(NamesIn(At(L"FILES\\GAMES")), std::vector<std::wstring>{L"KEPT.ZIP"});
  EXPECT_FALSE(fs::exists(At(L"FILES\\NONE")));
}

TEST_F(BuiltinCopyTest, TheHostRunsItWhenNoInterpreterIsNamed) {
  // Empty options name no interpreter, so the host must carry out the COPY line itself.
  WindowsHost host({});
  auto copied = host.RunCommand("COPY " + Dos("UP\\GAME.ZIP") + " " + Dos("FILES\\GAMES\\NEW.ZIP") + " > NUL");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->reason, "");
  EXPECT_EQ(ReadFileBytes(At(L"FILES\\GAMES\\NEW.ZIP")), std::string(3000, 'g'));

  // A failure says why, and whose it was.
  auto missing = host.RunCommand("COPY " + Dos("UP\\NONE.ZIP") + " " + Dos("FILES\\GAMES") + " > NUL");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->reason.empty());
  EXPECT_TRUE(missing->sourceAtFault);
}

// Leftovers of killed runs go when the run holds the lock, and only then;
// files that merely look alike stay.
TEST_F(BuiltinCopyTest, LeftoversOfKilledRunsGoOnlyUnderTheLock) {
  const wchar_t* leftovers[] = {L".quillet-77-0.tmp", L".quillet-1-12.tmp"};
  // Each of these misses part of the pattern .quillet-number-number.tmp: the leading dot, the
  // numbers, or the second number and the extension.
  const wchar_t* kept[] = {L"quillet-77-0.tmp", L".quillet-.tmp", L".quillet-5.TXT"};
  for (const wchar_t* name : leftovers) WriteFileBytes(At(L"FILES\\GAMES") / name, "half");
  for (const wchar_t* name : kept) WriteFileBytes(At(L"FILES\\GAMES") / name, "mine");

  ASSERT_EQ(CopyFileAtomically(Dos("UP\\GAME.ZIP"), Dos("FILES\\GAMES")).message, "1 file(s) copied");
  for (const wchar_t* name : leftovers) EXPECT_TRUE(fs::exists(At(L"FILES\\GAMES") / name)) << name;

  // PlacementOptions{true} says that the lock is held. This second copy also replaces the GAME.ZIP
  // that the first one made.
  ASSERT_EQ(CopyFileAtomically(Dos("UP\\GAME.ZIP"), Dos("FILES\\GAMES"), PlacementOptions{true}).message,
            "1 file(s) copied");
  for (const wchar_t* name : leftovers) EXPECT_FALSE(fs::exists(At(L"FILES\\GAMES") / name)) << name;
  for (const wchar_t* name : kept) EXPECT_TRUE(fs::exists(At(L"FILES\\GAMES") / name)) << name;
  EXPECT_EQ(ReadFileBytes(At(L"FILES\\GAMES\\GAME.ZIP")), std::string(3000, 'g'));
}

}  // namespace
}  // namespace quillet::windows
