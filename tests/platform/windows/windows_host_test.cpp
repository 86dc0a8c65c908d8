/*
 * Drives a WindowsHost against real files in temporary directories and checks both its answers and
 * what the disk holds afterwards. The host is given names built with dir.Dos, while the checks go
 * through dir.path() with the standard library or Win32, so a mistake in the host's own naming
 * cannot hide itself. An open yields an id that reads, writes and flushes take until Close; a
 * FileStatus from an open or from Identify is later given to the take-back and the move, which
 * compare it with the file then on disk. Failures are compared by number, and commands run through
 * cmd.exe or the built-in copy, depending on the comspec option.
 */
#include "platform/windows/windows_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_name.h"
#include "platform/host_options.h"
#include "platform/interpreter_quoting.h"
#include "platform/windows/win32.h"
#include "platform/windows/code_page_437.h"
#include "windows_test_support.h"

namespace quillet::windows {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDirectory;
using testing::UnsharedHolder;
using testing::WriteFileBytes;

// The span only views the text, which must outlive the call it is passed to; a string literal
// does. A literal turned into a string_view ends at its first null, so bytes with nulls in them
// need an explicit length.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Returns as many bytes as the host says it read, so a read that meets the end gives a shorter
// string and one past the end an empty string. A failed read is recorded as a test failure and
// gives an empty string too, so the caller goes on.
std::string ReadBack(Host& host, FileId file, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  auto got = host.ReadAt(file, offset, {reinterpret_cast<std::uint8_t*>(bytes.data()), size});
  EXPECT_TRUE(got);
  bytes.resize(got ? *got : 0);
  return bytes;
}

// Success counts as 0, so a test that expects an error number also fails when the call
// unexpectedly succeeds. It takes a result of any value type, as long as that converts to bool and
// its error has a number.
int ErrorOf(const auto& result) { return result ? 0 : result.error().number; }

// The full path spares the tests a search through PATH. GetSystemDirectoryW returns the length
// without the closing null, which is why the string is built from that length.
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
  // Four bytes written at offset 4 of an empty file make it 8 bytes long. The gap from 0 to 3
  // reads as zeros, two of which are still there in the comparison below.
  ASSERT_TRUE(host.WriteAt(first->id, 4, Bytes("WXYZ")));
  EXPECT_EQ(*host.Length(first->id), 8u);
  ASSERT_TRUE(host.Close(first->id));

  // The name in lower case reaches the same file, so nothing is created this time.
  auto again = host.Open(dir.Dos("dbseq.dat"), OpenKind::kAppend, Access::kReadWrite, Sharing::kNotGiven);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  // Even in a file opened to append, WriteAt goes to the offset it is given: "ab" replaces the
  // first two bytes. The appends then land at 8 and 10, which makes 11 bytes in all.
  ASSERT_TRUE(host.WriteAt(again->id, 0, Bytes("ab")));
  ASSERT_TRUE(host.Append(again->id, Bytes("\r\n")));
  ASSERT_TRUE(host.Append(again->id, Bytes("!")));
  // The length 11 keeps the two nulls in the expected string; without it the literal would end
  // after "ab".
  EXPECT_EQ(ReadBack(host, again->id, 0, 64), std::string("ab\0\0WXYZ\r\n!", 11));
  EXPECT_EQ(ReadBack(host, again->id, 9, 64), "\n!");  // fewer bytes only at the end
  // Offset 100 lies beyond the 11 bytes, and that is a successful read of nothing, not an error.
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
  // A closed id is refused with 75, by a second Close as by any use such as Length.
  EXPECT_EQ(ErrorOf(host.Close(a->id)), 75);
  EXPECT_EQ(ErrorOf(host.Length(a->id)), 75);
  auto c = host.Open(dir.Dos("C"), OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(c);
  // The freed id goes to the next file opened. A caller that kept the id of A after closing it
  // would now reach C, so an id must be dropped once it is closed.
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
  // Bytes 0xB0 and 0xA4 are U+2591 and U+00F1 in code page 437. If they were decoded otherwise,
  // this open would create a new file instead of finding the one there.
  auto found = host.Open(dir.Dos("\xB0\xA4.DAT"), OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->created);
  EXPECT_EQ(ReadBack(host, found->id, 0, 64), "by the board");
  ASSERT_TRUE(host.Close(found->id));
  // Two files and no more: neither open made another one under a wrongly decoded name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// GetLogicalDrives sets bit 0 for A, bit 1 for B and so on up to bit 25 for Z. The search runs
// from Z down, so with bit 25 clear the answer is Z. It returns 0 if all 26 letters are taken,
// which the caller must check.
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
    // Both kinds of access are tried, because an open for reading creates a missing file just as
    // one for writing does, and so has to refuse these names too.
    for (const Access access : {Access::kRead, Access::kReadWrite}) {
      auto opened = host.Open(c.name, OpenKind::kRecords, access, Sharing::kShared);
      EXPECT_EQ(ErrorOf(opened), c.number) << c.name;
      // A drive that does not exist is named as such, not as a missing path.
      if (c.name.front() == drive) {
        // The letter is not known beforehand, so the expected text is put together from whichever
        // drive was found missing.
        EXPECT_NE(opened.error().detail.find(std::string(": drive ") + drive + ": does not exist"),
                  std::string::npos)
            << opened.error().detail;
      }
    }
  }
  // The refused opens made nothing on their way: not the missing directory, and not a file under a
  // name that would have been free.
  EXPECT_FALSE(fs::exists(dir.path() / L"NOWHERE"));
  EXPECT_FALSE(fs::exists(dir.path() / L"GAME.ZIP"));
}

TEST(WindowsHostNames, SlashesAndDotsAreSeparatorsAndSteps) {
  TempDirectory dir;
  fs::create_directories(dir.path() / L"FILES" / L"GAMES");
  WindowsHost host({});
  // Forward slashes, lower case, a step up and a doubled separator in one name:
  // files/games/../GAMES//NEW.ZIP comes down to FILES\GAMES\NEW.ZIP.
  auto opened = host.Open(dir.Dos("files/games/../GAMES//NEW.ZIP"), OpenKind::kRecords,
                          Access::kReadWrite, Sharing::kShared);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(host.Close(opened->id));
  EXPECT_TRUE(fs::exists(dir.path() / L"FILES" / L"GAMES" / L"NEW.ZIP"));
}

// ---- The working directory ----

// The names of `entries`, sorted.
std::vector<std::string> NamesOf(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
  // The order in which a directory lists its entries is not promised, so the names are sorted
  // before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WindowsHostNames, NamesWithoutAFullPathStartFromTheWorkingDirectory) {
  TempDirectory dir;
  const fs::path board = dir.path() / L"BOARD";
  fs::create_directories(board / L"FILES");
  WindowsHostOptions options;
  options.workingDirectory = dir.Dos("BOARD");
  WindowsHost host(options);
  // Splits the directory's name after its drive: C:\TMP would give "C:" here and "\TMP" on the
  // next line. Put before a file name, the first makes a drive-relative name and the second a
  // rooted one.
  const std::string drive = dir.Dos().substr(0, 2);
  const std::string rooted = dir.Dos().substr(2);  // "\...", on the board's drive
  // Five forms of a name: a bare one, one below a subdirectory, one with a drive but no root, a
  // rooted one and a full path. The first three start from BOARD, the rooted one takes only the
  // drive from it, and the full path takes nothing.
  for (const std::string& name : {std::string("MAIN.CFG"), std::string("FILES\\GAME.ZIP"),
                                  drive + "SAME.TXT", rooted + "\\BOARD\\ROOTED.TXT",
                                  dir.Dos("OUTSIDE.TXT")}) {
    auto opened = host.Open(name, OpenKind::kRecords, Access::kReadWrite, Sharing::kShared);
    ASSERT_TRUE(opened) << name << ": " << opened.error().detail;
    EXPECT_TRUE(opened->created) << name;
    ASSERT_TRUE(host.Close(opened->id));
  }
  for (const fs::path& made : {board / L"MAIN.CFG", board / L"FILES" / L"GAME.ZIP",
                               board / L"SAME.TXT", board / L"ROOTED.TXT", dir.path() / L"OUTSIDE.TXT"})
    EXPECT_TRUE(fs::exists(made)) << made.string();
  // The process has a current directory of its own, and the host must not fall back on it for a
  // bare name.
  EXPECT_FALSE(fs::exists(fs::current_path() / L"MAIN.CFG"));

  const auto here = host.Identify(".");
  const auto there = host.Identify(dir.Dos("BOARD"));
  ASSERT_TRUE(here && there);
  EXPECT_TRUE(here->SameFileAs(*there));
  const auto listed = host.ListDirectory(".");
  ASSERT_TRUE(listed);
  // OUTSIDE.TXT was made one level up and GAME.ZIP one level down, so neither belongs in this
  // list.
  EXPECT_EQ(NamesOf(*listed),
            (std::vector<std::string>{"FILES", "MAIN.CFG", "ROOTED.TXT", "SAME.TXT"}));
  EXPECT_EQ(host.HostPathOf("MAIN.CFG"), CodePage437FromWide((board / L"MAIN.CFG").wstring()));
  // Both names of a rename start from the working directory, and so does the name given to Delete
  // on the next line.
  ASSERT_TRUE(host.Rename("MAIN.CFG", "FILES\\MAIN.OLD"));
  ASSERT_TRUE(host.Delete("FILES\\MAIN.OLD"));
  EXPECT_FALSE(fs::exists(board / L"MAIN.CFG"));
  EXPECT_FALSE(fs::exists(board / L"FILES" / L"MAIN.OLD"));

  // A working directory that is not there leaves "." missing.
  options.workingDirectory = dir.Dos("GONE");
  // With the directory missing, Identify says the name is not found (53), while an open says its
  // path is not (76). Neither call creates the directory.
  WindowsHost nowhere(options);
  EXPECT_EQ(ErrorOf(nowhere.Identify(".")), 53);
  EXPECT_EQ(ErrorOf(nowhere.Open("MAIN.CFG", OpenKind::kRecords, Access::kReadWrite, Sharing::kShared)), 76);
  EXPECT_FALSE(fs::exists(dir.path() / L"GONE"));
}

// The short name of `path`, or empty where its volume keeps none.
std::wstring ShortNameOf(const fs::path& path) {
  wchar_t name[MAX_PATH];
  const DWORD length = GetShortPathNameW(path.c_str(), name, MAX_PATH);
  // GetShortPathNameW returns 0 when it fails, and the size it needs when the buffer is too small.
  // In both cases the buffer holds no usable name.
  if (length == 0 || length >= MAX_PATH) return {};
  // A result equal to the path that was given means the volume had nothing shorter to offer, which
  // the caller treats as no short name.
  return std::wstring(name, length) == path.wstring() ? std::wstring() : std::wstring(name, length);
}

TEST(WindowsHostNames, ADirectoryDosCannotNameIsMappedByItsShortName) {
  TempDirectory dir;
  // The space and the plus sign keep DOS from naming this directory as it stands.
  const fs::path odd = dir.path() / L"new uploads+1";
  fs::create_directory(odd);
  WriteFileBytes(odd / L"GAME.ZIP", "game");
  WriteFileBytes(dir.path() / L"a+b.zip", "ab");
  if (ShortNameOf(odd).empty()) GTEST_SKIP() << "the volume keeps no short names";
  WindowsHost host({});

  const auto mapped = host.MapDrive('Y', CodePage437FromWide(odd.wstring()));
  ASSERT_TRUE(mapped) << mapped.error().detail;
  EXPECT_TRUE(mapped->directory);
  // The root already ends in a backslash, so a file name can be added to it directly, as the open
  // below does. The long spelling survives only in hostPath.
  EXPECT_EQ(mapped->root, CodePage437FromWide(ShortNameOf(odd)) + "\\");
  EXPECT_EQ(mapped->dosName, mapped->root);
  EXPECT_TRUE(mapped->hostPath.ends_with("\\new uploads+1")) << mapped->hostPath;
  const auto listed = host.ListDirectory(mapped->root);
  ASSERT_TRUE(listed) << listed.error().detail;
  EXPECT_EQ(NamesOf(*listed), std::vector<std::string>{"GAME.ZIP"});
  auto opened = host.Open(mapped->root + "GAME.ZIP", OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(opened);
  EXPECT_EQ(ReadBack(host, opened->id, 0, 16), "game");
  ASSERT_TRUE(host.Close(opened->id));

  // A file there is named in that directory by its own name.
  const auto file = host.MapDrive('Y', CodePage437FromWide((odd / L"GAME.ZIP").wstring()));
  // Mapping a file gives the directory that holds it as the root. The file's dosName is that root
  // followed by its name, and the directory flag is false.
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->directory);
  EXPECT_EQ(file->root, mapped->root);
  EXPECT_EQ(file->dosName, mapped->root + "GAME.ZIP");
  // So is one whose own name DOS cannot take, in a directory DOS can name.
  const auto own = host.MapDrive('Y', CodePage437FromWide((dir.path() / L"a+b.zip").wstring()));
  ASSERT_TRUE(own);
  // Here the directory has a DOS name and only the file has not, so the root stays as it is
  // written and the file keeps its own name, plus sign included.
  EXPECT_EQ(own->root, dir.Dos() + "\\");
  EXPECT_EQ(own->dosName, dir.Dos("a+b.zip"));
}

// ---- The read-only attribute, and deletes ----

TEST(WindowsHostFiles, TheReadOnlyAttributeRefusesWritesAndDeletes) {
  TempDirectory dir;
  const fs::path locked = dir.path() / L"USERFILE.DAT";
  WriteFileBytes(locked, "sysop");
  ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
  WindowsHost host({});
  // Access to write is refused with 75 whether or not reading is asked for too, and the delete
  // below gets the same number. The open for reading after it still works.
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
  // A directory is not deleted: the answer is the same 53 as for a missing file, and the last
  // check finds the directory still there.
  EXPECT_EQ(ErrorOf(host.Delete(dir.Dos("FILES"))), 53);
  // A missing directory on the way is 53 here as well, whereas an open of such a name gives 76.
  EXPECT_EQ(ErrorOf(host.Delete(dir.Dos("NOWHERE\\GAME.ZIP"))), 53);
  EXPECT_TRUE(fs::is_directory(dir.path() / L"FILES"));
}

// ---- Share modes ----

TEST(WindowsHostSharing, AFileAnotherProcessHoldsUnsharedIs70AndStaysAsItWas) {
  TempDirectory dir;
  const fs::path file = dir.path() / L"GAMES.DAT";
  WriteFileBytes(file, "entry");
  WindowsHost host({});
  {
    // The holder lives in this inner block, so its hold ends before the file is read back and
    // opened again below.
    UnsharedHolder holder(file);
    ASSERT_TRUE(holder.holding());
    // Two sharings and three accesses make six opens, and each must give 70. The file is opened to
    // append, so one that got through could have changed it; its bytes are compared afterwards.
    for (const Sharing sharing : {Sharing::kShared, Sharing::kNotGiven})
      for (const Access access : {Access::kRead, Access::kWrite, Access::kReadWrite})
        EXPECT_EQ(ErrorOf(host.Open(dir.Dos("GAMES.DAT"), OpenKind::kAppend, access, sharing)), 70);
    EXPECT_EQ(ErrorOf(host.Delete(dir.Dos("GAMES.DAT"))), 70);
  }
  EXPECT_EQ(ReadFileBytes(file), "entry");
  // Once the holder is gone the same file opens even unshared, and created is false because the
  // refused opens neither removed nor replaced it.
  auto after = host.Open(dir.Dos("GAMES.DAT"), OpenKind::kAppend, Access::kReadWrite, Sharing::kNotGiven);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->created);
  ASSERT_TRUE(host.Close(after->id));
}

TEST(WindowsHostSharing, SharedOpensMeetEachOtherAndAnUnsharedOneMeetsNone) {
  TempDirectory dir;
  const std::string name = dir.Dos("STATHIVE.DAT");
  WindowsHost host({});
  // This open creates the file. The second one joins it because both are shared, although one of
  // them may write.
  auto first = host.Open(name, OpenKind::kRecords, Access::kReadWrite, Sharing::kShared);
  auto second = host.Open(name, OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(first && second);
  // An unshared open needs the file to itself, so it fails while the other two are open, even
  // though it would only read.
  EXPECT_EQ(ErrorOf(host.Open(name, OpenKind::kRecords, Access::kRead, Sharing::kNotGiven)), 70);
  ASSERT_TRUE(host.Close(first->id));
  ASSERT_TRUE(host.Close(second->id));

  // Both ids have to be closed before this can succeed. From then on it shuts out a shared reader
  // too, and the rule holds between two opens of one host as well.
  auto alone = host.Open(name, OpenKind::kRecords, Access::kReadWrite, Sharing::kNotGiven);
  ASSERT_TRUE(alone);
  EXPECT_EQ(ErrorOf(host.Open(name, OpenKind::kRecords, Access::kRead, Sharing::kShared)), 70);
  ASSERT_TRUE(host.Close(alone->id));
}

// ---- The board lock ----

TEST(WindowsHostLock, OneRunAtATimeAndTheLockFileStays) {
  TempDirectory dir;
  WindowsHostOptions options;
  // A short limit keeps the test quick, since the second host waits this long before it gives up.
  // The same 50 ms is looked for in the message below.
  options.lockTimeout = std::chrono::milliseconds(50);
  WindowsHost host(options);
  // Two hosts in one process stand for two runs: the second cannot have the lock while the first
  // holds it.
  WindowsHost other(options);
  {
    auto held = host.LockBoard(dir.Dos(), LockTurn::kWhenFree);
    ASSERT_TRUE(held);
    EXPECT_TRUE((*held)->held());
    // The wait ends in error 70, and its text names the file the lock lies on and how long the
    // host tried.
    auto waited = other.LockBoard(dir.Dos(), LockTurn::kWhenFree);
    ASSERT_EQ(ErrorOf(waited), 70);
    EXPECT_NE(waited.error().detail.find("another upload holds the board ("), std::string::npos)
        << waited.error().detail;
    EXPECT_NE(waited.error().detail.find("DBSEQ.DAT); gave up after 50 ms"), std::string::npos)
        << waited.error().detail;
    // The lock lies on a byte of DBSEQ.DAT that no one reads or writes:
    // the file's own record stays free to read and write, opened shared as
    // every upload opens it.
    auto file = other.Open(dir.Dos("DBSEQ.DAT"), OpenKind::kRecords, Access::kReadWrite, Sharing::kShared);
    ASSERT_TRUE(file);
    const std::uint8_t number[4] = {7, 0, 0, 0};
    EXPECT_TRUE(other.WriteAt(file->id, 0, number));
    std::uint8_t read[4] = {};
    const auto got = other.ReadAt(file->id, 0, read);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 4u);
    EXPECT_EQ(read[0], 7);
    // Closed while the first host still holds the lock: the whole round of opening, writing and
    // reading took place beside it.
    ASSERT_TRUE(other.Close(file->id));
  }
  // Released with the lock, the file stays with its bytes, as on every host.
  auto next = other.LockBoard(dir.Dos(), LockTurn::kWhenFree);
  ASSERT_TRUE(next);
  EXPECT_TRUE((*next)->held());
  // Destroying the lock object releases the lock; the result around it is merely left with an
  // empty pointer.
  next->reset();
  // The four bytes written while the lock was held are still there, so neither the release nor the
  // next lock emptied the file. The length 4 keeps the nulls in the expected string.
  EXPECT_EQ(ReadFileBytes(dir.path() / L"DBSEQ.DAT"), std::string("\x07\0\0\0", 4));
  // The lock needs no file besides DBSEQ.DAT.
  EXPECT_FALSE(fs::exists(dir.path() / L"QUILLET.LCK"));

  // A board directory that is missing gives 76 and is not created for the sake of the lock.
  auto missing = host.LockBoard(dir.Dos("NOWHERE"), LockTurn::kWhenFree);
  ASSERT_EQ(ErrorOf(missing), 76);
  EXPECT_NE(missing.error().detail.find("NOWHERE"), std::string::npos) << missing.error().detail;
  EXPECT_FALSE(fs::exists(dir.path() / L"NOWHERE"));
}

// ---- Flushes and truncation ----

TEST(WindowsHostFiles, FlushesTruncatesAndFlushesTheDirectory) {
  TempDirectory dir;
  WindowsHost host({});
  auto file = host.Open(dir.Dos("GAMES.DAT"), OpenKind::kRecords, Access::kReadWrite, Sharing::kShared);
  ASSERT_TRUE(file);
  ASSERT_TRUE(host.WriteAt(file->id, 0, Bytes("entry one|torn")));
  ASSERT_TRUE(host.Flush(file->id));
  // "entry one" is 9 bytes of the 14 written, so cutting the file at 9 drops "|torn". The append
  // then has to start at the new end, which gives "entry one+", not at the old end of 14.
  ASSERT_TRUE(host.Truncate(file->id, 9));
  EXPECT_EQ(*host.Length(file->id), 9u);
  ASSERT_TRUE(host.Append(file->id, Bytes("+")));
  ASSERT_TRUE(host.Close(file->id));
  EXPECT_EQ(ReadFileBytes(dir.path() / L"GAMES.DAT"), "entry one+");

  // What the interpreter wrote is flushed through a handle opened to read.
  auto read = host.Open(dir.Dos("GAMES.DAT"), OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_TRUE(read);
  // The Windows call FlushFileBuffers asks for a handle with write access, so a flush through an
  // id opened to read is a case of its own.
  EXPECT_TRUE(host.Flush(read->id));
  ASSERT_TRUE(host.Close(read->id));

  EXPECT_TRUE(host.FlushDirectory(dir.Dos("GAMES.DAT")));
  EXPECT_TRUE(host.FlushDirectory(dir.Dos("NEW.DAT")));  // its directory, not itself
  // A missing file is fine as long as its directory exists; without the directory there is nothing
  // to flush, and the error has to name it.
  auto missing = host.FlushDirectory(dir.Dos("NOWHERE\\GAMES.DAT"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().detail.find("NOWHERE"), std::string::npos) << missing.error().detail;
}

// ---- What a failure says ----

TEST(WindowsHostFailures, AFailureNamesTheDosNameTheHostPathAndTheReason) {
  TempDirectory dir;
  fs::create_directory(dir.path() / L"FILES");
  WindowsHost host({});
  // The messages give each name twice, as the caller wrote it and as the host resolves it. This is
  // the resolved form of the directory, from which the expected texts are built.
  const std::string full = host.HostPathOf(dir.Dos());
  ASSERT_FALSE(full.empty());

  // Two directories are missing on this path, NOWHERE and DEEPER below it. The message names the
  // first one, which is where the path really breaks off.
  auto deep = host.Open(dir.Dos("FILES\\NOWHERE\\DEEPER\\GAME.ZIP"), OpenKind::kRecords,
                        Access::kReadWrite, Sharing::kShared);
  ASSERT_EQ(ErrorOf(deep), 76);
  EXPECT_EQ(deep.error().detail, dir.Dos("FILES\\NOWHERE\\DEEPER\\GAME.ZIP") + ": directory " +
                                     dir.Dos("FILES\\NOWHERE") + " (" + full + "\\FILES\\NOWHERE) does not exist");

  auto gone = host.Delete(dir.Dos("FILES\\GAME.ZIP"));
  ASSERT_EQ(ErrorOf(gone), 53);
  EXPECT_EQ(gone.error().detail,
            dir.Dos("FILES\\GAME.ZIP") + " (" + full + "\\FILES\\GAME.ZIP) does not exist");

  WriteFileBytes(dir.path() / L"FILES" / L"HELD.DAT", "held");
  UnsharedHolder holder(dir.path() / L"FILES" / L"HELD.DAT");
  ASSERT_TRUE(holder.holding());
  auto busy = host.Open(dir.Dos("FILES\\HELD.DAT"), OpenKind::kRecords, Access::kRead, Sharing::kShared);
  ASSERT_EQ(ErrorOf(busy), 70);
  const std::string prefix = dir.Dos("FILES\\HELD.DAT") + " (" + full + "\\FILES\\HELD.DAT): ";
  // The system's own wording can differ from one machine to another, so the text is compared up to
  // there, and after that it is enough that something follows.
  EXPECT_EQ(busy.error().detail.substr(0, prefix.size()), prefix);
  EXPECT_GT(busy.error().detail.size(), prefix.size());  // the system's reason follows

  // The step up is resolved in the text of the path, and NEW.ZIP does not have to exist for it.
  EXPECT_EQ(host.HostPathOf(dir.Dos("files\\..\\NEW.ZIP")), full + "\\NEW.ZIP");
  // A name DOS does not allow has no host path, and the answer is an empty string instead of an
  // error.
  EXPECT_EQ(host.HostPathOf("GAME?.ZIP"), "");
}

// ---- Identity, and taking a placement back ----

FileStatus StatusOfNew(WindowsHost& host, const std::string& name) {
  auto opened = host.Open(name, OpenKind::kRecords, Access::kRead, Sharing::kShared);
  EXPECT_TRUE(opened);
  if (!opened) return {};
  EXPECT_TRUE(host.Close(opened->id));
  return opened->status;
}

TEST(WindowsHostIdentity, AFileIsKnownByItsVolumeAndIndexAcrossAReplace) {
  TempDirectory dir;
  fs::create_directory(dir.path() / L"FILES");
  WriteFileBytes(dir.path() / L"GAME.ZIP", "first");
  WindowsHost host({});
  auto first = host.Identify(dir.Dos("game.zip"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 5u);
  EXPECT_EQ(first->links, 1u);
  const FileStatus opened = StatusOfNew(host, dir.Dos("GAME.ZIP"));
  // Found by name or through an open, the file must give the same identity and the same time,
  // because the tests below compare a status from one with a file seen by the other.
  EXPECT_TRUE(first->SameFileAs(opened));
  EXPECT_EQ(first->modifiedNanoseconds, opened.modifiedNanoseconds);

  // Another file under the same name is another file.
  WriteFileBytes(dir.path() / L"OTHER.ZIP", "second");
  // The replacing move puts the other file, with its own identity, under the old name. That is the
  // case a check by name alone would miss.
  ASSERT_TRUE(MoveFileExW((dir.path() / L"OTHER.ZIP").c_str(), (dir.path() / L"GAME.ZIP").c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  auto second = host.Identify(dir.Dos("GAME.ZIP"));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->SameFileAs(*first));
  EXPECT_EQ(second->size, 6u);

  auto directory = host.Identify(dir.Dos("FILES"));
  ASSERT_TRUE(directory);
  EXPECT_NE(directory->attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_FALSE(directory->SameFileAs(*second));
  EXPECT_EQ(ErrorOf(host.Identify(dir.Dos("NONE.ZIP"))), 53);
  // Identify gives 53 even where the directory is missing, and unlike an open it leaves nothing
  // behind under a name it did not find.
  EXPECT_EQ(ErrorOf(host.Identify(dir.Dos("NOWHERE\\NONE.ZIP"))), 53);
  EXPECT_FALSE(fs::exists(dir.path() / L"NONE.ZIP"));

  // The take-back acts on the file it placed, not on what replaced it.
  EXPECT_EQ(ErrorOf(host.RemovePlaced(dir.Dos("GAME.ZIP"), *first)), 53);
  EXPECT_EQ(ErrorOf(host.RestoreAttributes(dir.Dos("GAME.ZIP"), *first, FILE_ATTRIBUTE_READONLY)), 53);
  EXPECT_EQ(ReadFileBytes(dir.path() / L"GAME.ZIP"), "second");
  EXPECT_EQ(GetFileAttributesW((dir.path() / L"GAME.ZIP").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // With the status of the file now in place the removal goes through. Asked once more, it reports
  // 53, because the name is gone.
  EXPECT_TRUE(host.RemovePlaced(dir.Dos("GAME.ZIP"), *second));
  EXPECT_FALSE(fs::exists(dir.path() / L"GAME.ZIP"));
  EXPECT_EQ(ErrorOf(host.RemovePlaced(dir.Dos("GAME.ZIP"), *second)), 53);
}

TEST(WindowsHostIdentity, AReadOnlyPlacedFileIsTakenBackAndAFormerOneMadeAgain) {
  TempDirectory dir;
  const fs::path placed = dir.path() / L"GAME.ZIP";
  WriteFileBytes(placed, "copied by the interpreter");
  WindowsHost host({});
  // Taken before the attribute is set. The status still leads to the file afterwards, because it
  // is recognised by its identity and not by its attributes.
  const FileStatus status = StatusOfNew(host, dir.Dos("GAME.ZIP"));
  ASSERT_TRUE(SetFileAttributesW(placed.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ErrorOf(host.Delete(dir.Dos("GAME.ZIP"))), 75);  // as the run's own delete is
  // Goes through where Delete has just been refused with 75: a placed file is removed in spite of
  // its read-only attribute.
  ASSERT_TRUE(host.RemovePlaced(dir.Dos("GAME.ZIP"), status));
  EXPECT_FALSE(fs::exists(placed));

  // The empty file that was there before comes back with its attributes.
  FileStatus former = status;
  // The attributes in this status are the ones the new file is to receive, so read-only has to
  // show up on disk after the call.
  former.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(host.RestoreEmpty(dir.Dos("GAME.ZIP"), former));
  EXPECT_EQ(ReadFileBytes(placed), "");
  EXPECT_NE(GetFileAttributesW(placed.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // The name is taken again by the file just made, so a second call is refused with 75.
  EXPECT_EQ(ErrorOf(host.RestoreEmpty(dir.Dos("GAME.ZIP"), former)), 75);  // never over a file

  // A source's attributes are given back to that very file.
  const FileStatus empty = StatusOfNew(host, dir.Dos("GAME.ZIP"));
  // Archive alone leaves read-only out, so this clears it, even though the file is read-only at
  // the time. The call after it sets it again.
  ASSERT_TRUE(host.RestoreAttributes(dir.Dos("GAME.ZIP"), empty, FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(placed.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(host.RestoreAttributes(dir.Dos("GAME.ZIP"), empty, FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesW(placed.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// ---- The move by link ----

class MoveByLinkTest : public ::testing::Test {
 protected:
  // Source and Target use dir_ and bytes_, which are initialised before this body runs. The source
  // holds 5000 bytes and the target none, so their contents tell at once whether a move took
  // place.
  MoveByLinkTest() {
    fs::create_directories(dir_.path() / L"UP");
    fs::create_directories(dir_.path() / L"FILES");
    WriteFileBytes(Source(), bytes_);
    WriteFileBytes(Target(), "");  // the run's placeholder
  }
  fs::path Source() const { return dir_.path() / L"UP" / L"GAME.ZIP"; }
  fs::path Target() const { return dir_.path() / L"FILES" / L"GAME.ZIP"; }
  // An error means the move failed, true that the file now has the target's name, and false that
  // nothing was done and the file must be copied. The probed status is what the source is expected
  // to be still.
  Expected<bool> Move(WindowsHost& host, const FileStatus& probed) {
    return host.MoveByLink(dir_.Dos("UP\\GAME.ZIP"), dir_.Dos("FILES\\GAME.ZIP"), probed);
  }

  TempDirectory dir_;
  std::string bytes_ = std::string(5000, 'm');
};

TEST_F(MoveByLinkTest, OnOneVolumeTheFileItselfTakesThePlaceholdersName) {
  WindowsHost host({});
  const FileStatus probed = StatusOfNew(host, dir_.Dos("UP\\GAME.ZIP"));
  auto moved = Move(host, probed);
  ASSERT_TRUE(moved);
  ASSERT_TRUE(*moved);
  EXPECT_EQ(ReadFileBytes(Target()), bytes_);
  auto placed = host.Identify(dir_.Dos("FILES\\GAME.ZIP"));
  ASSERT_TRUE(placed);
  EXPECT_TRUE(placed->SameFileAs(probed));  // no byte was copied
  // Between the move and the delete below, one file has two names. Deleting the source's name then
  // takes away no data.
  EXPECT_EQ(placed->links, 2u);              // the source's name is the run's to delete
  ASSERT_TRUE(host.Delete(dir_.Dos("UP\\GAME.ZIP")));
  std::vector<std::wstring> names;
  // The placeholder's name must be the only one left: any other entry here would be a leftover of
  // the move.
  for (const auto& entry : fs::directory_iterator(dir_.path() / L"FILES"))
    names.push_back(entry.path().filename().wstring());
  EXPECT_EQ(names, std::vector<std::wstring>{L"GAME.ZIP"});
}

TEST_F(MoveByLinkTest, WhatMustBeCopiedIsLeftAsItWas) {
  struct Case {
    const char* what;
    // Either changes the source on disk or alters the probed status. The second has the same
    // effect as a change to the file: with the probed size one less, the 5000 bytes there look
    // like one byte added since the probe to 4999.
    std::function<void(FileStatus&)> prepare;
    bool comspec;
  };
  const fs::path second = dir_.path() / L"UP" / L"SECOND.ZIP";
  const Case cases[] = {
      {"another interpreter", [](FileStatus&) {}, true},
      {"a second link",
       [&](FileStatus&) { ASSERT_TRUE(CreateHardLinkW(second.c_str(), Source().c_str(), nullptr)); }, false},
      {"read-only", [&](FileStatus&) { ASSERT_TRUE(SetFileAttributesW(Source().c_str(), FILE_ATTRIBUTE_READONLY)); },
       false},
      {"grown since its probe", [](FileStatus& probed) { probed.size -= 1; }, false},
      {"written since its probe", [](FileStatus& probed) { probed.modifiedNanoseconds -= 1'000'000'000; },
       false},
      {"another file", [](FileStatus& probed) { probed.inode += 1; }, false},
  };
  for (const Case& c : cases) {
    // The interpreter is one of the host's options, so a new host is made for each case. With a
    // comspec set, the copy is left to that interpreter, and the move declines.
    WindowsHostOptions options;
    if (c.comspec) options.comspec = CodePage437FromWide(CmdExe());
    WindowsHost host(options);
    // Probed before prepare runs, so a second link or the read-only attribute comes after the
    // probe, and the move itself has to notice it.
    FileStatus probed = StatusOfNew(host, dir_.Dos("UP\\GAME.ZIP"));
    c.prepare(probed);
    auto moved = Move(host, probed);
    // Declining is not a failure: the call succeeds and its value is false.
    ASSERT_TRUE(moved) << c.what;
    EXPECT_FALSE(*moved) << c.what;
    EXPECT_EQ(ReadFileBytes(Source()), bytes_) << c.what;
    EXPECT_EQ(ReadFileBytes(Target()), "") << c.what;
    // One entry means the placeholder alone, with no link under another name left from an attempt
    // given up.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / L"FILES"), fs::directory_iterator()), 1)
        << c.what;
    // Undoes the case for the next one. A read-only attribute or second link left on the source
    // would make the move decline for the wrong reason, and the later cases would prove nothing.
    // Removing a second link that was not made does no harm.
    SetFileAttributesW(Source().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(second);
  }
}

// ---- Upload directories ----

TEST(WindowsHostUploads, OnlySourcesInTheUploadDirectoriesAreAdmitted) {
  TempDirectory dir;
  for (const wchar_t* sub : {L"UP", L"UPX", L"MORE", L"DATA"}) fs::create_directory(dir.path() / sub);
  WriteFileBytes(dir.path() / L"UP" / L"GAME.ZIP", "game");
  WriteFileBytes(dir.path() / L"DATA" / L"USERFILE.DAT", "users");
  WindowsHostOptions options;
  // The list is untidy on purpose: lower case, a space after the semicolon, a closing backslash
  // and empty items at the end. None of this may change which directories are meant, and an empty
  // item must not admit anything more.
  options.uploadDirectories = dir.Dos("up") + "; " + dir.Dos("MORE\\") + ";;";
  WindowsHost host(options);
  struct Case {
    std::string source;
    bool admitted;
  };
  // What counts is where a source lies once its steps are resolved. UP\..\DATA\USERFILE.DAT begins
  // with an admitted name but lies in DATA, and UPX shares only its first letters with UP.
  const Case cases[] = {
      {dir.Dos("UP\\GAME.ZIP"), true},
      {dir.Dos("up\\game.zip"), true},
      {dir.Dos("UP\\NOT-YET.ZIP"), true},           // a file still to come lies in its directory
      {dir.Dos("MORE\\GAME.ZIP"), true},
      {dir.Dos("UP\\..\\DATA\\USERFILE.DAT"), false},
      {dir.Dos("UP\\..\\UP\\..\\..\\GAME.ZIP"), false},
      {dir.Dos("UPX\\GAME.ZIP"), false},             // a name that only begins alike
      {dir.Dos("UP"), false},                         // the directory itself
      {dir.Dos("DATA\\USERFILE.DAT"), false},
      {dir.Dos("NOWHERE\\GAME.ZIP"), false},
  };
  for (const Case& c : cases) {
    // A source outside the list gets 75 whether or not it exists, as the NOWHERE case shows, and
    // the message repeats the setting as it was written.
    auto admitted = host.AdmitSource(c.source);
    EXPECT_EQ(static_cast<bool>(admitted), c.admitted) << c.source;
    if (admitted) continue;
    EXPECT_EQ(admitted.error().number, 75) << c.source;
    EXPECT_NE(admitted.error().detail.find("QUILLET_UPLOAD_DIRS allows only " + options.uploadDirectories),
              std::string::npos)
        << admitted.error().detail;
  }
  EXPECT_FALSE(fs::exists(dir.path() / L"UP" / L"NOT-YET.ZIP"));  // nothing is created
  EXPECT_TRUE(WindowsHost({}).AdmitSource(dir.Dos("DATA\\USERFILE.DAT")));  // none set: any source
}

// ---- Interruptions ----

// Until the lock, Ctrl-C ends the run at its next safe point (130); from
// the lock on, it is ignored.
TEST(WindowsHostInterruptions, EndTheRunBeforeTheLockAndAreIgnoredFromItOn) {
  using testing::InterruptedAt;
  using testing::RunInterrupted;
  TempDirectory dir;
  EXPECT_EQ(RunInterrupted(InterruptedAt::kBeforeALockPoint, dir.path()), 130);
  // The run did not stop on the spot: it left this file and still ended with 130, before a lock
  // had made DBSEQ.DAT.
  EXPECT_TRUE(fs::exists(dir.path() / L"WENT-ON"));
  EXPECT_FALSE(fs::exists(dir.path() / L"DBSEQ.DAT"));

  // With the lock in hand the same interruption changes nothing, and the run ends normally with 0.
  EXPECT_EQ(RunInterrupted(InterruptedAt::kHoldingTheLock, dir.path()), 0);
  {
    WindowsHost other({});
    // Held until the end of this block, so the run started inside it has to wait. The interruption
    // must end that wait, as the run cannot get the lock in the meantime.
    auto held = other.LockBoard(dir.Dos(), LockTurn::kWhenFree);
    ASSERT_TRUE(held);
    EXPECT_EQ(RunInterrupted(InterruptedAt::kWaitingForTheLock, dir.path()), 130);
  }
  // Free, the lock is taken, and the interruption ends the run there.
  EXPECT_EQ(RunInterrupted(InterruptedAt::kWaitingForTheLock, dir.path()), 130);
}

// ---- The command interpreter ----

// C:\UP and C:\FILES, made for one test in the test's own wine prefix.
class BoardOnDriveC {
 public:
  BoardOnDriveC() {
    // True only if neither directory was there before. A test must check ok() first, because
    // otherwise nothing is set up.
    ok_ = !fs::exists(up_) && !fs::exists(files_);
    if (!ok_) return;
    fs::create_directories(up_);
    fs::create_directories(files_ / L"GAMES");
  }
  ~BoardOnDriveC() {
    // Directories that were there before belong to someone else and are left alone; without this
    // check remove_all would empty them.
    if (!ok_) return;
    // The form with an error code does not throw on a file system error, and an exception leaving
    // a destructor would end the whole test program.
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
  // Kept as a pointer for the destructor, so the name has to outlive this object, as a string
  // literal does.
  const wchar_t* name_;
};

TEST(WindowsHostInterpreter, CmdCopiesOntoThePlaceholderWithoutAsking) {
  BoardOnDriveC board;
  ASSERT_TRUE(board.ok()) << "C:\\UP or C:\\FILES exists already";
  const std::string zip(1000, 'Z');
  WriteFileBytes(board.up() / L"GAME.ZIP", zip);
  // An existing target is what makes COPY consider asking; with the name free, the setting below
  // would make no difference.
  WriteFileBytes(board.games() / L"GAME.ZIP", "");  // the run's placeholder
  // Set so, cmd.exe would ask before overwriting, and wait for ever.
  const EnvironmentSetting asking(L"COPYCMD", L"/-Y");

  WindowsHostOptions options;
  options.comspec = CodePage437FromWide(CmdExe());
  WindowsHost host(options);
  // Ending at all is half the test, since a question would hold the command up. The bytes compared
  // next show that the placeholder was really overwritten.
  ASSERT_TRUE(host.RunCommand("COPY C:\\UP\\GAME.ZIP C:\\FILES\\GAMES > nul."));
  EXPECT_EQ(ReadFileBytes(board.games() / L"GAME.ZIP"), zip);
  EXPECT_EQ(ReadFileBytes(board.up() / L"GAME.ZIP"), zip);
}

TEST(WindowsHostInterpreter, TheInterpreterIsToldToOverwrite) {
  TempDirectory dir;
  const EnvironmentSetting asking(L"COPYCMD", L"/-Y");
  WindowsHostOptions options;
  options.comspec = CodePage437FromWide(CmdExe());
  WindowsHost host(options);
  ASSERT_TRUE(host.RunCommand("SET > " + dir.Dos("SET.TXT")));
  // The newline in front lets the first line of the output match like any other. The search can
  // then ask for a whole line, so neither a longer variable name nor a longer value passes for
  // COPYCMD=/Y.
  std::string set = "\n";
  set += ReadFileBytes(dir.path() / L"SET.TXT");
  EXPECT_NE(set.find("\nCOPYCMD=/Y\r\n"), std::string::npos) << set;
}

// Every printable character a DOS name may hold, and what cmd.exe would
// act on, in the file's name, the source's directory and the target's:
// through cmd.exe the name is copied as a name, or refused where no quotes
// keep it from cmd.exe (%), and the command injected never runs (KEEP.TXT
// stays, no PWNED.TXT is made); the built-in copy takes every name.
TEST(WindowsHostInterpreter, NamesAreCopiedAsNamesAndNothingElseRuns) {
  std::vector<std::string> parts;
  // Tries the printable characters from 33 to 126 and keeps those IsPlainDosComponent accepts
  // before an A. The period is left out: Windows drops one at the end of a name, so a directory
  // such as UPX. would not get the name asked for. The space, 32, is covered by "A B" below.
  for (char c = 33; c < 127; ++c)
    if (IsPlainDosComponent(std::string(1, c) + "A") && c != '.') parts.push_back(std::string("X") + c);
  for (const char* part : {"&", "&&", "^", "^^", "(", ")", "()", "!X!", "!PATH!", "%VAR%", "%PATH%", "%",
                           "&DEL KEEP.TXT", "&COPY KEEP.TXT PWNED.TXT", "^&DEL KEEP.TXT",
                           "\"&DEL KEEP.TXT", "A B"}) {
    // A double quote is no character of a Windows name.
    if (std::string_view(part).find('"') == std::string_view::npos) parts.push_back(part);
  }
  for (const bool comspec : {true, false}) {
    for (const std::string& part : parts) {
      for (const int where : {0, 1, 2}) {
        static constexpr std::array<const char*, 3> kWhere{"the file", "the source's directory",
                                                           "the target"};
        SCOPED_TRACE((comspec ? "cmd.exe, " : "built-in, ") + part + " in " + kWhere[where]);
        TempDirectory dir;
        WriteFileBytes(dir.path() / L"KEEP.TXT", "keep");
        const std::wstring wide = WideFromCodePage437(part);
        // One of three places gets the part, and the other two keep plain names. With "&" the file
        // is G&.ZIP, the source's directory UP& or the target FILES&.
        const fs::path from = dir.path() / (where == 1 ? L"UP" + wide : L"UP");
        const fs::path to = dir.path() / (where == 2 ? L"FILES" + wide : L"FILES");
        const fs::path file = from / (where == 0 ? L"G" + wide + L".ZIP" : L"GAME.ZIP");
        fs::create_directories(from);
        fs::create_directories(to);
        WriteFileBytes(file, "game");
        WindowsHostOptions options;
        // An injected command would use bare names, so it has to run where KEEP.TXT lies; only
        // then would a DEL that got through be seen.
        options.workingDirectory = dir.Dos();
        if (comspec) options.comspec = CodePage437FromWide(CmdExe());
        WindowsHost host(options);
        const std::string source = CodePage437FromWide(file.wstring());
        const std::string target = CodePage437FromWide(to.wstring());
        const std::string command = CopyCommand(source, target);
        auto report = host.RunCommand(command);
        // Under load wine now and then fails to start cmd.exe at all: such
        // a run is tried once more; a command it cannot run fails twice.
        if (!report && comspec) report = host.RunCommand(command);
        ASSERT_TRUE(report) << command << ": " << report.error().detail << " (" << report.error().number << ")";
        // cmd.exe replaces %NAME% even between quotes, and that takes two percent signs. So
        // "%VAR%" is refused while a single "%" is copied like any other name. The built-in copy
        // expands nothing and refuses none of them.
        const bool refused = comspec && std::count(part.begin(), part.end(), '%') > 1;
        // A refusal comes back as a successful call whose report gives a reason, so the check
        // above passes for refused names too.
        EXPECT_EQ(!report->reason.empty(), refused) << command << ": " << report->reason;
        const fs::path copy = to / file.filename();
        if (refused) {
          // The source is named as at fault in all three places, even where the percent signs are
          // in the target.
          EXPECT_TRUE(report->sourceAtFault);
          EXPECT_FALSE(fs::exists(copy));
        } else {
          EXPECT_EQ(ReadFileBytes(copy), "game") << command;
        }
        // Checked after copies and refusals alike, since a name could be copied correctly and
        // still have set off the rest of the line.
        EXPECT_EQ(ReadFileBytes(dir.path() / L"KEEP.TXT"), "keep") << command;
        EXPECT_FALSE(fs::exists(dir.path() / L"PWNED.TXT")) << command;
        EXPECT_EQ(ReadFileBytes(file), "game");
      }
    }
  }
}

// A question the interpreter asks reads the end of its input at once:
// DEL's "Are you sure" deletes nothing and the command ends.
TEST(WindowsHostInterpreter, NoQuestionOfTheInterpretersWaitsOrIsAnsweredYes) {
  TempDirectory dir;
  WriteFileBytes(dir.path() / L"KEEP.TXT", "keep");
  WindowsHostOptions options;
  options.comspec = CodePage437FromWide(CmdExe());
  WindowsHost host(options);
  // The star makes DEL ask, and nul. swallows the question. The command counts as run although it
  // deleted nothing, so success here says only that the interpreter came to an end.
  ASSERT_TRUE(host.RunCommand("DEL " + dir.Dos("*") + " > nul."));
  EXPECT_EQ(ReadFileBytes(dir.path() / L"KEEP.TXT"), "keep");
}

TEST(WindowsHostInterpreter, AnInterpreterThatCannotStartIs5) {
  TempDirectory dir;
  WindowsHostOptions options;
  options.comspec = CodePage437FromWide((dir.path() / L"NOCMD.EXE").wstring());
  WindowsHost host(options);
  EXPECT_EQ(ErrorOf(host.RunCommand("COPY A B > nul.")), 5);
  // The same host first finds no file under the name and then one the system cannot start. Both
  // give 5, so a caller cannot tell the two apart by number.
  WriteFileBytes(dir.path() / L"NOCMD.EXE", "not a program");
  EXPECT_EQ(ErrorOf(host.RunCommand("COPY A B > nul.")), 5);
}

// A source held open to watch it while a command copies it: others may
// still read, write and delete it, and its status is the file's own.
TEST(WindowsHostFiles, AWatchedFileCanStillBeReadWrittenAndDeleted) {
  TempDirectory dir;
  WriteFileBytes(dir.path() / "GAME.ZIP", "game");
  WindowsHost host({});
  // This id stays open through everything below. If it shared less, the reader, the rewrite or the
  // delete would be refused.
  auto held = host.OpenToWatch(dir.Dos("GAME.ZIP"));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status.size, 4u);
  auto reader = host.OpenExisting(dir.Dos("GAME.ZIP"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(ReadBack(host, reader->id, 0, 4), "game");
  ASSERT_TRUE(host.Close(reader->id));
  WriteFileBytes(dir.path() / "GAME.ZIP", "longer");
  // Asked through the held id, the status follows the file: 6 bytes now instead of 4, but still
  // the same file, because it was rewritten in place and not replaced.
  auto now = host.StatusNow(held->id);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->size, 6u);
  EXPECT_TRUE(now->SameFileAs(held->status));
  EXPECT_TRUE(DeleteFileW((dir.path() / "GAME.ZIP").wstring().c_str()));
  ASSERT_TRUE(host.Close(held->id));
  // Windows may keep a deleted file's name until the last handle to it is closed, so this is
  // checked only after the watching id is closed.
  EXPECT_FALSE(fs::exists(dir.path() / "GAME.ZIP"));
}

// A file whose name DOS cannot spell is reached by the file system's own
// short name, which an interpreter knows too.
TEST(WindowsHostNames, AFileDosCannotSpellIsReachedByItsShortName) {
  TempDirectory dir;
  for (const char* name : {"a+b=c,d;e.zip", "my file.zip"}) {
    SCOPED_TRACE(name);
    // Each file holds its own long name as its contents, so the read below proves that the short
    // name led to the right file.
    WriteFileBytes(dir.path() / name, name);
    WindowsHost host({});
    auto named = host.NameHostFile(dir.Dos(), name, "UNUSED~1.ZIP");
    ASSERT_TRUE(named) << named.error().detail;
    EXPECT_TRUE(named->known);
    // Keeps what follows the last backslash. Without one, find_last_of gives npos, and adding 1
    // wraps to 0, which keeps the whole name.
    const std::string shortName = named->dosName.substr(named->dosName.find_last_of('\\') + 1);
    EXPECT_TRUE(IsValidShortFileName(shortName)) << named->dosName;
    auto opened = host.OpenExisting(named->dosName);
    ASSERT_TRUE(opened) << named->dosName;
    EXPECT_EQ(ReadBack(host, opened->id, 0, 64), name);
    ASSERT_TRUE(host.Close(opened->id));
  }
}

// The interpreter and the built-in COPY take names as the host does.
TEST(WindowsHostInterpreter, CopiesRunInTheWorkingDirectory) {
  TempDirectory dir;
  const fs::path board = dir.path() / L"BOARD";
  fs::create_directories(board / L"UP");
  fs::create_directories(board / L"FILES");
  WriteFileBytes(board / L"UP" / L"GAME.ZIP", "the game");
  WindowsHostOptions options;
  options.workingDirectory = dir.Dos("BOARD");
  {
    WindowsHost builtIn(options);
    // No comspec is set yet, so the built-in copy does this. The target is a directory, and the
    // copy keeps the name GAME.ZIP inside it.
    ASSERT_TRUE(builtIn.RunCommand("COPY UP\\GAME.ZIP FILES > nul."));
  }
  options.comspec = CodePage437FromWide(CmdExe());
  {
    WindowsHost cmd(options);
    // Another target name keeps the two results apart; otherwise the file left by the built-in
    // copy could pass for one made by cmd.exe.
    ASSERT_TRUE(cmd.RunCommand("COPY UP\\GAME.ZIP FILES\\CMD.ZIP > nul."));
  }
  EXPECT_EQ(ReadFileBytes(board / L"FILES" / L"GAME.ZIP"), "the game");
  EXPECT_EQ(ReadFileBytes(board / L"FILES" / L"CMD.ZIP"), "the game");
  EXPECT_FALSE(fs::exists(fs::current_path() / L"FILES"));
}

// The system's drives are the board's: a drive variable names none.
TEST(WindowsHostEnvironment, ReadsNoDriveVariable) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"QUILLET_DRIVE_K", L"C:\\"));
  // The counterpart to the drive variable: finding this one shows that the environment was read at
  // all, so the missing drive is no accident.
  ASSERT_TRUE(SetEnvironmentVariableW(L"QUILLET_LOG", L"C:\\quillet.log"));
  const HostOptions options = ReadHostEnvironment();
  // Both variables are removed before the checks, so they do not reach the tests that run later in
  // this process, whatever the checks find.
  SetEnvironmentVariableW(L"QUILLET_DRIVE_K", nullptr);
  SetEnvironmentVariableW(L"QUILLET_LOG", nullptr);
  EXPECT_FALSE(options.MapsDrive('K'));
  EXPECT_EQ(options.logFile, "C:\\quillet.log");
}

}  // namespace
}  // namespace quillet::windows
