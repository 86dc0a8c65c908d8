// quillet-tic over real boards: a table of TICs and what becomes of each,
// the descriptions it stores, its options, and runs cut short at every
// host operation or killed, after which a rerun catalogues what is left.
#include "tic/tic_run.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include "platform/dos_error.h"
#include "support/text_field.h"
#include "testing/archive_makers.h"
#include "testing/entry_layout.h"
#include "testing/program.h"
#include "testing/test_board.h"
#include "testing/test_host.h"
#include "testing/upload_oracle.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Bytes;
using testing::BytesOf;
using testing::Snapshot;
using testing::TestBoard;
using testing::TestHost;

// Runs quillet-tic in-process on a test host, which `host` keeps; its
// clock reads `age` past now, so that every TIC is that old.
int RunTicIn(const TestBoard& board, std::vector<std::string> args,
             std::shared_ptr<TestHost>* host = nullptr, std::chrono::seconds age = 1h,
             const std::function<void(TestHost&)>& arm = {}, HostOptions options = {}) {
  // The program name goes in before the pointers are taken below. The pointers lead into the
  // strings of args, so args must not change until RunTic has returned.
  args.insert(args.begin(), "quillet-tic");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The host is made when RunTic asks for it, and arm runs before RunTic gets it, so a failure or
  // a journal set there counts from the first operation. The caller's pointer keeps the host alive
  // after the run, for its console, errors and calls to be read.
  const HostMaker maker = [&](HostOptions made) {
    auto test = std::make_shared<TestHost>(board.root(), made);
    if (arm) arm(*test);
    if (host) *host = test;
    return std::shared_ptr<Host>(test);
  };
  // The clock is moved, not the files' times: a TIC written a moment ago looks an hour old by
  // default, so it is past its settling time without the test having to wait.
  const int code = RunTic(static_cast<int>(args.size()), argv.data(), options, maker,
                          [age] { return std::chrono::system_clock::now() + age; });
  std::fflush(stdout);
  return code;
}

// The width is fixed at eight digits, 0x1F giving "0000001F", and the ninth byte of the buffer
// holds the closing NUL.
std::string Hex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::uint32_t Crc(const Bytes& bytes) {
  return static_cast<std::uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// `bytes` with its last four bytes changed so that its CRC-32 is `crc`: a
// CRC is linear in the bits it covers, so the 32 bits that give the wanted
// change are solved for over GF(2).
Bytes WithCrc(Bytes bytes, std::uint32_t crc) {
  const std::size_t tail = bytes.size() - 4;
  const std::uint32_t zeros = Crc(Bytes(bytes.size(), 0));
  // What flipping each bit of the tail does to the CRC, reduced to one
  // vector per leading bit, each with the bits that make it.
  std::uint32_t basis[32] = {}, made[32] = {};
  for (int bit = 0; bit < 32; ++bit) {
    Bytes one(bytes.size(), 0);
    one[tail + static_cast<std::size_t>(bit / 8)] = static_cast<std::uint8_t>(1u << (bit % 8));
    std::uint32_t v = Crc(one) ^ zeros, m = 1u << bit;
    for (int b = 31; b >= 0 && v != 0; --b) {
      if (!((v >> b) & 1)) continue;
      if (basis[b] == 0) {
        basis[b] = v;
        made[b] = m;
        break;
      }
      v ^= basis[b];
      m ^= made[b];
    }
  }
  std::uint32_t wanted = Crc(bytes) ^ crc, flips = 0;
  for (int b = 31; b >= 0; --b)
    if ((wanted >> b) & 1) {
      wanted ^= basis[b];
      flips ^= made[b];
    }
  for (int bit = 0; bit < 32; ++bit)
    if ((flips >> bit) & 1) bytes[tail + static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  return bytes;
}

// A TIC as a tosser writes it for `file`, holding `bytes`, from the link
// the areas file lists; `extra` lines follow.
std::string TicFor(const std::string& file, const Bytes& bytes, const std::string& extra = "",
                   const std::string& end = "\r\n") {
  // Size and Crc are both reckoned from the bytes passed in, not from a file on disk. A test gets
  // a TIC that does not fit its file by passing other bytes than it writes there.
  return "Area NODES" + end + "From 2:5020/1" + end + "Pw SECRET" + end + "File " + file + end +
         "Size " + std::to_string(bytes.size()) + end + "Crc " + Hex(Crc(bytes)) + end + extra;
}

// Each test has its own board, an inbound and a second directory. The areas file lies in the
// second one, so that a listing of the inbound shows deliveries alone. It maps two echoes to two
// databases and lists one link, whose address and password are those TicFor writes.
class TicTest : public ::testing::Test {
 protected:
  TicTest() {
    // The path is resolved once and then serves both as the argument and in the console lines a
    // test expects, so the two spellings agree.
    in_ = fs::canonical(inbound_.path());
    areas_ = fs::canonical(elsewhere_.path()) / "areas";
    board::WriteBytes(areas_, BytesOf("# echoes\nNODES GAMES\nINFO UTILS\nLINK 2:5020/1 SECRET\n"));
  }
  void Put(const std::string& name, const std::string& text) const {
    board::WriteBytes(in_ / name, BytesOf(text));
  }
  void Put(const std::string& name, const Bytes& bytes) const { board::WriteBytes(in_ / name, bytes); }
  // The extra options go between the areas file and the inbound, which stays the last argument.
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"--areas", areas_.string()};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(in_.string());
    return args;
  }
  // Only regular files are listed, so the "bad" directory inside the inbound does not count as
  // something left behind. A directory that does not exist gives an empty set, as when no TIC was
  // bad.
  std::set<std::string> Inbound(const std::string& sub = "") const {
    std::set<std::string> names;
    if (!fs::exists(in_ / sub)) return names;
    for (const auto& e : fs::directory_iterator(in_ / sub))
      if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
  }
  // The names come in the order of the entries, so a test can check the order of uploads as well.
  // A catalogue that does not exist gives an empty list. The snapshot's keys have forward slashes,
  // unlike the DOS paths that Get takes.
  std::vector<std::string> Catalogued(const std::string& database = "GAMES") const {
    std::vector<std::string> names;
    const Snapshot files = board_.Files();
    const auto at = files.find("DB/" + database + ".DAT");
    if (at == files.end()) return names;
    for (std::size_t i = 0; i < at->second.size() / testing::kEntryLength; ++i)
      names.push_back(TrimText(testing::DecodeEntry(at->second, i).fileName));
    return names;
  }

  TestBoard board_;
  testing::TempDir inbound_;
  testing::TempDir elsewhere_;
  // Both paths are filled in by the constructor's body, after the temporary directories above have
  // been built.
  fs::path in_;
  fs::path areas_;
};

// Bytes 0, 1 and 20 are 1, 14 and 5 (261 less 256). As 13 is odd, 256 neighbouring bytes are all
// different, so a shifted or shortened copy does not compare equal.
const Bytes kFile = [] {
  Bytes b(777);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return b;
}();

// What becomes of one TIC and its file.
enum class Fate { kCatalogued, kBad, kLeft, kFailed };

TEST_F(TicTest, EachTicOfTheTableMeetsItsFate) {
  const Bytes other(777, 9);
  // A scanner as --scan runs it: MODE, then the copy's /dev/fd/N.
  const std::string scanner = (fs::canonical(elsewhere_.path()) / "scanner").string();
  board::WriteBytes(scanner, BytesOf("#!/bin/sh\ncat \"$2\" >/dev/null || exit 9\ncase $1 in\n"
                                     "  accept) exit 0 ;;\n  refuse) echo FOUND; exit 1 ;;\n"
                                     "  hang) exec sleep 60 ;;\nesac\nexit 2\n"));
  fs::permissions(scanner, fs::perms::owner_all);
  std::string zip = test_archives::StoredZip({{"GAME.EXE", std::string(2000, 'g') + "Damage me"}});
  zip[zip.find("Damage me")] = 'd';
  const Bytes damaged(zip.begin(), zip.end());
  const struct Case {
    std::string name;
    std::string tic;
    std::string file;  // the name the file arrives under; empty: none
    std::vector<std::string> options;
    std::chrono::seconds age;
    Fate fate;
    std::string line;         // on standard output
    std::string catalogued;   // its name in the file directory
    Bytes bytes = kFile;      // the file's
  } cases[] = {
      {"CR LF", TicFor("NODES.Z43", kFile), "NODES.Z43", {}, 1h, Fate::kCatalogued,
       "added NODES.Z43 #1 \"", "NODES.Z43"},
      {"LF and lower case",
       "area NODES\nfrom 2:5020/1\npw secret\nfile NODES.Z43\nsize 777\ncrc " + Hex(Crc(kFile)) +
           "\ndesc Lower\n",
       "NODES.Z43", {}, 1h, Fate::kCatalogued, "added NODES.Z43 #1 \"Lower\"", "NODES.Z43"},
      {"another case on disk", TicFor("NODES.Z43", kFile), "nodes.z43", {}, 1h, Fate::kCatalogued,
       "added NODES.Z43", "NODES.Z43"},
      {"Replaces", TicFor("NODES.Z43", kFile, "Replaces NODES.Z36\r\n"), "NODES.Z43", {}, 1h,
       Fate::kCatalogued, "replaces NODES.Z36: not acted on", "NODES.Z43"},
      {"long name, short names", TicFor("nodelist-2026.z43", kFile), "nodelist-2026.z43",
       {"--short-names"}, 1h, Fate::kCatalogued, "added NODELI~1.Z43", "NODELI~1.Z43"},
      {"an 8.3 File keeps its name beside an Lfile", TicFor("nl.zip", kFile, "Lfile weekly-list.zip\r\n"),
       "nl.zip", {"--short-names"}, 1h, Fate::kCatalogued, "added NL.ZIP", "NL.ZIP"},
      {"a long File is short-named after its Lfile",
       TicFor("weekly-nodes-list.zip", kFile, "Lfile Another-Name.zip\r\n"), "weekly-nodes-list.zip",
       {"--short-names"}, 1h, Fate::kCatalogued, "added ANOTHE~1.ZIP", "ANOTHE~1.ZIP"},
      {"no Size", "Area NODES\r\nFrom 2:5020/1\r\nPw SECRET\r\nFile N.ZIP\r\nCrc " + Hex(Crc(kFile)) +
           "\r\n", "N.ZIP", {}, 1h, Fate::kCatalogued, "added N.ZIP", "N.ZIP"},
      {"long name, no short names", TicFor("nodelist-2026.z43", kFile), "nodelist-2026.z43", {}, 1h,
       Fate::kBad, "not a DOS 8.3 name", ""},
      {"wrong CRC", TicFor("NODES.Z43", other), "NODES.Z43", {}, 1h, Fate::kBad,
       "CRC-32 does not match", ""},
      {"wrong size",
       "Area NODES\r\nFrom 2:5020/1\r\nPw SECRET\r\nFile NODES.Z43\r\nSize 776\r\nCrc " +
           Hex(Crc(kFile)) + "\r\n",
       "NODES.Z43", {}, 1h, Fate::kBad, "777 bytes, not 776", ""},
      {"wrong password", "Area NODES\r\nFrom 2:5020/1\r\nPw GUESS\r\nFile NODES.Z43\r\nCrc " +
           Hex(Crc(kFile)) + "\r\n", "NODES.Z43", {}, 1h, Fate::kBad, "password is not that of", ""},
      {"no password from a link that has one",
       "Area NODES\r\nFrom 2:5020/1\r\nFile NODES.Z43\r\nCrc " + Hex(Crc(kFile)) + "\r\n",
       "NODES.Z43", {}, 1h, Fate::kBad,
       "it gives no password, though the areas file gives 2:5020/1 one", ""},
      {"no link", "Area NODES\r\nFrom 2:5020/7\r\nFile NODES.Z43\r\nCrc " + Hex(Crc(kFile)) + "\r\n",
       "NODES.Z43", {}, 1h, Fate::kBad, "no link of the areas file", ""},
      {"unknown area", "Area ELSE\r\nFrom 2:5020/1\r\nPw SECRET\r\nFile NODES.Z43\r\nCrc " +
           Hex(Crc(kFile)) + "\r\n", "NODES.Z43", {}, 1h, Fate::kBad, "no database is mapped", ""},
      {"missing file, young", TicFor("NODES.Z43", kFile), "", {}, 10s, Fate::kLeft,
       "skipped", ""},
      {"missing file, old", TicFor("NODES.Z43", kFile), "", {}, 1h, Fate::kBad,
       "has not arrived", ""},
      {"missing file, settle 0", TicFor("NODES.Z43", kFile), "", {"--settle", "0"}, 1s, Fate::kBad,
       "has not arrived", ""},
      {"climbing name", TicFor("../NODES.Z43", kFile), "", {}, 1h, Fate::kBad, "names no file", ""},
      {"binary garbage", std::string("\x01\xff\x00\x13garbage\x80\x81", 13), "", {}, 1h, Fate::kBad,
       "has no Area", ""},
      {"scanned and accepted", TicFor("NODES.Z43", kFile), "NODES.Z43", {"--scan", scanner + " accept"}, 1h,
       Fate::kCatalogued, "added NODES.Z43 #1", "NODES.Z43"},
      {"refused by the scanner", TicFor("NODES.Z43", kFile), "NODES.Z43", {"--scan", scanner + " refuse"},
       1h, Fate::kBad, "refused by the scanner", ""},
      {"no verdict in time", TicFor("NODES.Z43", kFile), "NODES.Z43",
       {"--scan-timeout", "1", "--scan", scanner + " hang"}, 1h, Fate::kBad,
       "refused by the scanner (no verdict within 1 s)", ""},
      {"the scanner fails", TicFor("NODES.Z43", kFile), "NODES.Z43", {"--scan", scanner + " fail"}, 1h,
       Fate::kFailed, "the scanner " + scanner + " failed (exit 2)", ""},
      {"the scanner is not there", TicFor("NODES.Z43", kFile), "NODES.Z43", {"--scan", scanner + "-gone"},
       1h, Fate::kFailed, "could not be started", ""},
      {"a damaged archive, tested", TicFor("GAME.ZIP", damaged), "GAME.ZIP", {"--test"}, 1h, Fate::kBad,
       "damaged archive: ", "", damaged},
      {"a damaged archive, not tested", TicFor("GAME.ZIP", damaged), "GAME.ZIP", {}, 1h, Fate::kCatalogued,
       "added GAME.ZIP", "GAME.ZIP", damaged},
      {"no archive, tested", TicFor("NODES.Z43", kFile), "NODES.Z43", {"--test"}, 1h, Fate::kCatalogued,
       "added NODES.Z43", "NODES.Z43"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBoard board;
    testing::TempDir dir;
    // The inbound is a directory of the test's own, so that what lies
    // beside it is the test's too.
    const fs::path in = fs::canonical(dir.path()) / "in";
    fs::create_directory(in);
    board::WriteBytes(in / "N1.TIC", BytesOf(c.tic));
    if (!c.file.empty()) board::WriteBytes(in / c.file, c.bytes);
    // A file beside the inbound, which a climbing name would reach.
    board::WriteBytes(in.parent_path() / "NODES.Z43", kFile);
    std::vector<std::string> args = {"--areas", areas_.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in.string());
    std::shared_ptr<TestHost> host;
    const int code = RunTicIn(board, args, &host, c.age);
    EXPECT_NE(host->console.find(c.line), std::string::npos) << host->console;
    EXPECT_EQ(host->openFiles(), 0);
    std::set<std::string> left, bad;
    for (const auto& e : fs::directory_iterator(in))
      if (e.is_regular_file()) left.insert(e.path().filename().string());
    if (fs::exists(in / "bad"))
      for (const auto& e : fs::directory_iterator(in / "bad")) bad.insert(e.path().filename().string());
    EXPECT_TRUE(fs::exists(in.parent_path() / "NODES.Z43"));
    switch (c.fate) {
      case Fate::kCatalogued:
        EXPECT_EQ(code, kImportDone);
        EXPECT_EQ(left, std::set<std::string>{});
        EXPECT_EQ(board.Get("FILES\\GAMES\\" + c.catalogued), c.bytes);
        EXPECT_EQ(TrimText(testing::DecodeEntry(board.Get("DB\\GAMES.DAT"), 0).fileName), c.catalogued);
        EXPECT_FALSE(fs::exists(in / "bad"));
        break;
      case Fate::kBad: {
        EXPECT_EQ(code, kImportSkipped);
        EXPECT_EQ(left, std::set<std::string>{});
        std::set<std::string> expected = {"N1.TIC", "N1.TIC.reason"};
        if (!c.file.empty()) expected.insert(c.file);
        EXPECT_EQ(bad, expected);
        const std::string reason = testing::TextOf(board::ReadBytes(in / "bad" / "N1.TIC.reason"));
        EXPECT_NE(reason.find(c.line), std::string::npos) << reason;
        if (!c.file.empty()) { EXPECT_EQ(board::ReadBytes(in / "bad" / c.file), c.bytes); }
        EXPECT_FALSE(board.Has("DB\\GAMES.DAT") && !board.Get("DB\\GAMES.DAT").empty());
        break;
      }
      case Fate::kLeft:
        EXPECT_EQ(code, kImportSkipped);
        EXPECT_EQ(left, std::set<std::string>{"N1.TIC"});
        EXPECT_FALSE(fs::exists(in / "bad"));
        break;
      case Fate::kFailed:
        // Both stay for the next run.
        EXPECT_EQ(code, kImportFailed);
        EXPECT_EQ(left, (std::set<std::string>{"N1.TIC", c.file}));
        EXPECT_EQ(board::ReadBytes(in / c.file), c.bytes);
        EXPECT_FALSE(fs::exists(in / "bad"));
        EXPECT_FALSE(board.Has("DB\\GAMES.DAT") && !board.Get("DB\\GAMES.DAT").empty());
        break;
    }
  }
}

// The three TICs cover the ways the lines combine. With both, Desc is the short text and Ldesc the
// long one. With Ldesc alone, its first line serves as the short text and stays in the long one.
// With Desc alone, it serves as both.
TEST_F(TicTest, DescriptionsComeFromDescAndTheLdescLines) {
  Put("A.ZIP", kFile);
  // The control byte before "Second" must reach the store as a space, which is why the text
  // expected below has " Second".
  Put("A.TIC", TicFor("A.ZIP", kFile, "Desc The short one\r\nLdesc First\r\nLdesc \x01Second\r\n"));
  const Bytes b(300, 4);
  Put("B.ZIP", b);
  Put("B.TIC", TicFor("B.ZIP", b, "Ldesc Only long\r\nLdesc Two\r\n"));
  const Bytes c(200, 5);
  Put("C.ZIP", c);
  Put("C.TIC", TicFor("C.ZIP", c, "Desc Just this\r\n"));
  std::shared_ptr<TestHost> host;
  ASSERT_EQ(RunTicIn(board_, Args(), &host), kImportDone) << host->console << host->errors;
  const Bytes catalogue = board_.Get("DB\\GAMES.DAT");
  const std::string store = testing::TextOf(board_.Get("DB\\GAMES.BIN"));
  // The entries are looked up by name because the three TICs are written moments apart and their
  // order is not what this test is about.
  std::map<std::string, std::pair<std::string, std::string>> seen;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto entry = testing::DecodeEntry(catalogue, i);
    seen[TrimText(entry.fileName)] = {
        TrimText(entry.shortDescription),
        // The store's offsets count from 1.
        store.substr(static_cast<std::size_t>(entry.descriptionOffset - 1),
                     static_cast<std::size_t>(entry.descriptionLength))};
  }
  EXPECT_EQ(seen["A.ZIP"].first, "The short one");
  // Only the start is compared: after the blank line comes a signature that ends in the program's
  // version, which changes.
  EXPECT_TRUE(seen["A.ZIP"].second.starts_with("First\r\n Second\r\n\r\nUploaded by Quillet v"))
      << seen["A.ZIP"].second;
  EXPECT_EQ(seen["B.ZIP"].first, "Only long");
  EXPECT_TRUE(seen["B.ZIP"].second.starts_with("Only long\r\nTwo\r\n\r\n")) << seen["B.ZIP"].second;
  EXPECT_EQ(seen["C.ZIP"].first, "Just this");
  EXPECT_TRUE(seen["C.ZIP"].second.starts_with("Just this\r\n\r\n")) << seen["C.ZIP"].second;
  EXPECT_EQ(Inbound(), std::set<std::string>{});
}

TEST_F(TicTest, EachAreaGoesToItsDatabaseOldestFirst) {
  Put("B.ZIP", kFile);
  Put("B.TIC", TicFor("B.ZIP", kFile));
  const Bytes info(100, 1);
  Put("I.ZIP", info);
  std::string infoTic = TicFor("I.ZIP", info);
  // The first ten characters are "Area NODES". The new tag is in small letters while the areas
  // file has INFO, so the lookup in any case is tested on the way.
  infoTic.replace(0, 10, "Area info");
  Put("I.TIC", infoTic);
  Put("A.ZIP", kFile);
  Put("A.TIC", TicFor("A.ZIP", kFile));
  // A is older than B, whatever their names say.
  fs::last_write_time(in_ / "B.TIC", fs::file_time_type::clock::now() - 10min);
  // Without set times the TICs would differ by moments only. B is delivered first and A is made
  // ten minutes older, so A has to be catalogued first.
  fs::last_write_time(in_ / "A.TIC", fs::file_time_type::clock::now() - 20min);
  ASSERT_EQ(RunTicIn(board_, Args()), kImportDone);
  EXPECT_EQ(Catalogued("GAMES"), (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
  EXPECT_EQ(Catalogued("UTILS"), std::vector<std::string>{"I.ZIP"});
  EXPECT_EQ(testing::CheckCatalogue(board_.Files(), "GAMES"), std::vector<std::string>{});
}

TEST_F(TicTest, ANameTheDatabaseHoldsIsBadAndBothFilesStay) {
  // This file lies in the file directory without an entry, and its ten bytes differ from the
  // delivered ones. The name alone is taken, and the board's file must not be overwritten.
  board_.Put("FILES\\GAMES\\A.ZIP", Bytes(10, 1));
  Put("A.ZIP", kFile);
  Put("A.TIC", TicFor("A.ZIP", kFile));
  const fs::path bad = fs::canonical(elsewhere_.path()) / "bad";
  // The directory is made beforehand, as a --bad that names none is a usage error and would stop
  // the run before the TIC is read.
  fs::create_directory(bad);
  EXPECT_EQ(RunTicIn(board_, Args({"--bad", bad.string()})), kImportSkipped);
  EXPECT_EQ(board_.Get("FILES\\GAMES\\A.ZIP"), Bytes(10, 1));
  EXPECT_EQ(board::ReadBytes(bad / "A.ZIP"), kFile);
  EXPECT_TRUE(fs::exists(bad / "A.TIC"));
  EXPECT_EQ(Inbound(), std::set<std::string>{});
}

// A --bad directory reached through another user's link (here to the
// file directory, where a bad TIC's file would wait to be catalogued) is
// refused with the reason, and nothing is moved.
TEST_F(TicTest, ABadDirectoryThroughAnotherUsersLinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "planting a link as another user needs root";
  Put("A.ZIP", Bytes(5, 5));
  Put("A.TIC", TicFor("A.ZIP", kFile));
  const fs::path bad = fs::canonical(elsewhere_.path()) / "bad";
  fs::create_symlink(board_.At("FILES\\GAMES"), bad);
  ASSERT_EQ(lchown(bad.c_str(), 65534, 65534), 0);
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(RunTicIn(board_, Args({"--bad", bad.string()}), &host), kImportUsage);
  EXPECT_NE(host->errors.find("cannot reach " + bad.string() + ": "), std::string::npos)
      << host->errors;
  EXPECT_NE(host->errors.find("the symbolic link " + bad.string() + " belongs to user 65534"),
            std::string::npos)
      << host->errors;
  EXPECT_TRUE(fs::is_empty(board_.At("FILES\\GAMES")));
  EXPECT_EQ(Inbound(), (std::set<std::string>{"A.TIC", "A.ZIP"}));
}

TEST_F(TicTest, ABadTicNeverReplacesAnythingInTheBadDirectory) {
  fs::create_directory(in_ / "bad");
  board::WriteBytes(in_ / "bad" / "A.ZIP", Bytes(3, 3));
  board::WriteBytes(in_ / "bad" / "A.TIC", BytesOf("earlier"));
  board::WriteBytes(in_ / "bad" / "A.TIC.reason", BytesOf("earlier reason"));
  // Suffix 1 is free for the file and the TIC but not for the reason. The three must share one
  // suffix to be recognised as belonging together, so all of them go to 2.
  board::WriteBytes(in_ / "bad" / "A.TIC.1.reason", BytesOf("stray"));
  // Five bytes against the 777 that the TIC gives: the size check makes it bad.
  Put("A.ZIP", Bytes(5, 5));
  Put("A.TIC", TicFor("A.ZIP", kFile));
  EXPECT_EQ(RunTicIn(board_, Args()), kImportSkipped);
  EXPECT_EQ(board::ReadBytes(in_ / "bad" / "A.ZIP"), Bytes(3, 3));
  EXPECT_EQ(board::ReadBytes(in_ / "bad" / "A.TIC"), BytesOf("earlier"));
  EXPECT_EQ(board::ReadBytes(in_ / "bad" / "A.TIC.reason"), BytesOf("earlier reason"));
  EXPECT_EQ(board::ReadBytes(in_ / "bad" / "A.TIC.1.reason"), BytesOf("stray"));
  // The first suffix free for all three.
  EXPECT_EQ(board::ReadBytes(in_ / "bad" / "A.ZIP.2"), Bytes(5, 5));
  EXPECT_EQ(testing::TextOf(board::ReadBytes(in_ / "bad" / "A.TIC.2")), TicFor("A.ZIP", kFile));
  EXPECT_EQ(testing::TextOf(board::ReadBytes(in_ / "bad" / "A.TIC.2.reason")),
            "quillet-tic: its file is 5 bytes, not 777\r\n");
  EXPECT_EQ(Inbound(), std::set<std::string>{});
}

// A.TIC is older and goes first, taking the file out of the inbound. B.TIC then finds its file
// gone, and the reason must name the other TIC rather than say that the file has not arrived. Only
// B.TIC and its reason are moved, as there is no file left to go with them.
TEST_F(TicTest, TwoTicsOfOneFileCatalogueItOnce) {
  Put("A.ZIP", kFile);
  Put("A.TIC", TicFor("A.ZIP", kFile));
  Put("B.TIC", TicFor("A.ZIP", kFile));
  fs::last_write_time(in_ / "B.TIC", fs::file_time_type::clock::now() - 10min);
  fs::last_write_time(in_ / "A.TIC", fs::file_time_type::clock::now() - 20min);
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(RunTicIn(board_, Args(), &host), kImportSkipped);
  EXPECT_EQ(Catalogued(), std::vector<std::string>{"A.ZIP"});
  EXPECT_EQ(board_.Get("FILES\\GAMES\\A.ZIP"), kFile);
  EXPECT_NE(host->console.find("bad " + (in_ / "B.TIC").string() + ": another TIC names its file A.ZIP"),
            std::string::npos) << host->console;
  EXPECT_EQ(Inbound("bad"), (std::set<std::string>{"B.TIC", "B.TIC.reason"}));
  EXPECT_EQ(Inbound(), std::set<std::string>{});
}

// The same file delivered again is catalogued already: its TIC is done and
// the inbound's copy deleted; a dry run says so and touches neither.
TEST_F(TicTest, AFileDeliveredAgainIsSkippedAsCataloguedAndItsCopyGoes) {
  Put("A.ZIP", kFile);
  Put("A.TIC", TicFor("A.ZIP", kFile));
  ASSERT_EQ(RunTicIn(board_, Args()), kImportDone);
  Put("A.ZIP", kFile);
  Put("A.TIC", TicFor("A.ZIP", kFile));
  const std::string said = "skipped " + (in_ / "A.TIC").string() + ": already catalogued as A.ZIP\n";
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(RunTicIn(board_, Args({"--dry-run"}), &host), kImportSkipped);
  EXPECT_EQ(host->console, said + "0 to add, 1 skipped, 0 failed\n");
  EXPECT_EQ(Inbound(), (std::set<std::string>{"A.TIC", "A.ZIP"}));
  EXPECT_EQ(RunTicIn(board_, Args(), &host), kImportSkipped);
  EXPECT_EQ(host->console, said + "0 added, 1 skipped, 0 failed\n");
  EXPECT_EQ(Inbound(), std::set<std::string>{});
  EXPECT_EQ(Catalogued(), std::vector<std::string>{"A.ZIP"});
}

TEST_F(TicTest, AnAreaMappedToNoDatabaseOfTheBoardFailsAndItsTicStays) {
  // The echo now leads to a database that the board does not have. That is a fault of the setup
  // and not of the TIC, so the result is a failure: both files stay in the inbound and a later run
  // can take them.
  board::WriteBytes(areas_, BytesOf("NODES NOSUCH\n"));
  Put("A.ZIP", kFile);
  Put("A.TIC", TicFor("A.ZIP", kFile));
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(RunTicIn(board_, Args(), &host), kImportFailed);
  EXPECT_TRUE(host->console.starts_with("failed " + (in_ / "A.TIC").string() + ": ")) << host->console;
  EXPECT_EQ(Inbound(), (std::set<std::string>{"A.TIC", "A.ZIP"}));
  EXPECT_FALSE(fs::exists(in_ / "bad"));
}

// B.TIC would be bad, as its file is missing and it is an hour old. The dry run says so and counts
// it as skipped, but moves nothing and does not create the bad directory.
TEST_F(TicTest, ADryRunChangesNothing) {
  Put("A.ZIP", kFile);
  Put("A.TIC", TicFor("A.ZIP", kFile, "Replaces OLD.ZIP\r\n"));
  Put("B.TIC", TicFor("B.ZIP", kFile));
  const Snapshot before = board_.Files();
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(RunTicIn(board_, Args({"--dry-run"}), &host), kImportSkipped);
  // The checks come first, each database's files after them.
  EXPECT_EQ(host->console,
            "bad " + (in_ / "B.TIC").string() + ": its file B.ZIP has not arrived\n"
            "would add A.ZIP \"\"\nreplaces OLD.ZIP: not acted on\n"
            "1 to add, 1 skipped, 0 failed\n");
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
  EXPECT_EQ(Inbound(), (std::set<std::string>{"A.TIC", "A.ZIP", "B.TIC"}));
  EXPECT_FALSE(fs::exists(in_ / "bad"));
}

// A board whose lock would keep out only this machine's runs is refused
// before any TIC is read; a dry run, which writes nothing, still looks.
TEST_F(TicTest, AMountWhoseLocksStayHereIsRefusedBeforeAnyTicIsRead) {
  Put("A.ZIP", kFile);
  Put("A.TIC", TicFor("A.ZIP", kFile));
  const Snapshot before = board_.Files();
  const auto onNolock = [](TestHost& test) {
    test.mount = MountDescription{"/mnt/bbs", "nfs", "rw,vers=3,nolock", true};
  };
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(RunTicIn(board_, Args({}), &host, 1h, onNolock), kImportUsage);
  EXPECT_NE(host->errors.find("/mnt/bbs is mounted with "), std::string::npos) << host->errors;
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
  EXPECT_EQ(Inbound(), (std::set<std::string>{"A.TIC", "A.ZIP"}));
  EXPECT_EQ(RunTicIn(board_, Args({"--dry-run"}), &host, 1h, onNolock), kImportDone) << host->errors;
}

TEST_F(TicTest, TheAreasFileComesFromTheOptionOrTheEnvironment) {
  Put("A.ZIP", kFile);
  Put("A.TIC", TicFor("A.ZIP", kFile));
  std::shared_ptr<TestHost> host;
  // Without an areas file the run stops before it touches the inbound, which the second run
  // depends on: it catalogues the same two files.
  EXPECT_EQ(RunTicIn(board_, {in_.string()}, &host), kImportUsage);
  EXPECT_NE(host->errors.find("QUILLET_TIC_AREAS"), std::string::npos);
  HostOptions options;
  options.ticAreas = areas_.string();
  EXPECT_EQ(RunTicIn(board_, {in_.string()}, &host, 1h, {}, options), kImportDone) << host->errors;
  EXPECT_EQ(Catalogued(), std::vector<std::string>{"A.ZIP"});
}

// quillet.conf names the areas file too; the environment wins over it, and
// a settings file that others may write stops the run.
TEST_F(TicTest, TheAreasFileMayComeFromTheSettingsFile) {
  const fs::path utilsAreas = fs::canonical(elsewhere_.path()) / "utils-areas";
  board::WriteBytes(utilsAreas, BytesOf("NODES UTILS\nLINK 2:5020/1 SECRET\n"));
  board::WriteBytes(board_.root() / "quillet.conf", BytesOf("QUILLET_TIC_AREAS=" + areas_.string() + "\n"));
  // The permissions are set outright and not left to the umask, as a file that others may write
  // would stop the run.
  fs::permissions(board_.root() / "quillet.conf", fs::perms::owner_read | fs::perms::owner_write);
  Put("A.ZIP", kFile);
  Put("A.TIC", TicFor("A.ZIP", kFile));
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(RunTicIn(board_, {in_.string()}, &host), kImportDone) << host->errors;
  EXPECT_EQ(Catalogued("GAMES"), std::vector<std::string>{"A.ZIP"});

  Put("B.ZIP", kFile);
  Put("B.TIC", TicFor("B.ZIP", kFile));
  HostOptions environment;
  // The settings file still maps NODES to GAMES. B.ZIP arriving in UTILS therefore shows that the
  // environment's areas file was the one read.
  environment.ticAreas = utilsAreas.string();
  EXPECT_EQ(RunTicIn(board_, {in_.string()}, &host, 1h, {}, environment), kImportDone) << host->errors;
  EXPECT_EQ(Catalogued("UTILS"), std::vector<std::string>{"B.ZIP"});

  Put("C.ZIP", kFile);
  Put("C.TIC", TicFor("C.ZIP", kFile));
  // Only the permission changes. The settings that worked in the first run are now refused, the
  // error names the file and the board stays as it was.
  fs::permissions(board_.root() / "quillet.conf", fs::perms::others_write, fs::perm_options::add);
  const Snapshot before = board_.Files();
  EXPECT_EQ(RunTicIn(board_, {in_.string()}, &host), kImportUsage);
  EXPECT_NE(host->errors.find("quillet.conf"), std::string::npos) << host->errors;
  EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
}

// --dupes as the import's: a name another database catalogues already is
// said (warn), makes the TIC bad (skip), or is not looked for (allow);
// --dupes-content finds the same bytes under another name.
TEST_F(TicTest, DupesSayMakeBadOrPassAFileTheBoardHoldsAlready) {
  const std::string infoTic = "Area INFO\r\nFrom 2:5020/1\r\nPw SECRET\r\nFile A.ZIP\r\nCrc " +
                              Hex(Crc(kFile)) + "\r\n";
  // The first run of each row puts A.ZIP into UTILS as #1, so the file from the NODES echo is #2:
  // the sequence number counts over the whole board. The expected lines run up to their line end,
  // so a duplicate note in the rows "allowed" and "by name only" would fail them.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string file;  // the file the NODES echo brings, kFile's bytes
    int code;
    std::string line;
    bool catalogued;
  } cases[] = {
      {"warned", {}, "A.ZIP", kImportDone, "added A.ZIP #2 \"\" (duplicate of UTILS:A.ZIP)\n", true},
      {"made bad", {"--dupes=skip"}, "A.ZIP", kImportSkipped, ": duplicate of UTILS:A.ZIP\n", false},
      {"allowed", {"--dupes=allow"}, "A.ZIP", kImportDone, "added A.ZIP #2 \"\"\n", true},
      {"by name only", {"--dupes=skip"}, "B.ZIP", kImportDone, "added B.ZIP #2 \"\"\n", true},
      {"by content", {"--dupes=skip", "--dupes-content"}, "B.ZIP", kImportSkipped,
       ": duplicate of UTILS:A.ZIP\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBoard board;
    testing::TempDir dir;
    const fs::path in = fs::canonical(dir.path());
    board::WriteBytes(in / "A.ZIP", kFile);
    board::WriteBytes(in / "I.TIC", BytesOf(infoTic));
    // The rows mean nothing without the entry in UTILS, so the test ends here if the first run
    // fails.
    ASSERT_EQ(RunTicIn(board, {"--areas", areas_.string(), in.string()}), kImportDone);
    board::WriteBytes(in / c.file, kFile);
    board::WriteBytes(in / "N.TIC", BytesOf(TicFor(c.file, kFile)));
    std::vector<std::string> args = {"--areas", areas_.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in.string());
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(RunTicIn(board, args, &host), c.code) << host->console;
    EXPECT_NE(host->console.find(c.line), std::string::npos) << host->console;
    EXPECT_EQ(board.Has("FILES\\GAMES\\" + c.file), c.catalogued);
    // The file is either catalogued or explained: a reason file must exist exactly when the upload
    // was turned down.
    EXPECT_EQ(fs::exists(in / "bad" / "N.TIC.reason"), !c.catalogued);
  }
}

TEST_F(TicTest, AWrongCommandLineOrAreasFileWritesNothing) {
  Put("A.ZIP", kFile);
  Put("A.TIC", TicFor("A.ZIP", kFile));
  const fs::path wrongAreas = fs::canonical(elsewhere_.path()) / "wrong";
  board::WriteBytes(wrongAreas, BytesOf("NODES GAMES EXTRA\n"));
  const fs::path hugeAreas = fs::canonical(elsewhere_.path()) / "huge";
  std::string huge;
  while (huge.size() <= (1u << 20)) huge += "# a comment line of an areas file that goes on\n";
  // The comment lines go on until they pass 1 MiB, or 1048576 bytes, and a good mapping follows.
  // Nothing but the size of the file can be what is wrong.
  board::WriteBytes(hugeAreas, BytesOf(huge + "NODES GAMES\n"));
  const Snapshot before = board_.Files();
  // Values that cannot be read, a quote left open, an empty scanner, a time limit of 0, a missing
  // inbound argument, areas files that are wrong, too large or not there, and directories that do
  // not exist: each must be found before the first TIC is handled.
  const std::vector<std::vector<std::string>> wrong = {
      {"--areas", areas_.string(), "--dupes", "sometimes", in_.string()},
      {"--areas", areas_.string(), "--scan", "scan 'open", in_.string()},
      {"--areas", areas_.string(), "--scan", "", in_.string()},
      {"--areas", areas_.string(), "--scan-timeout", "0", in_.string()},
      {"--settle", "soon", in_.string()},
      {"--areas", areas_.string()},
      {"--areas", wrongAreas.string(), in_.string()},
      {"--areas", hugeAreas.string(), in_.string()},
      {"--areas", (in_ / "none").string(), in_.string()},
      {"--areas", areas_.string(), (in_ / "none").string()},
      {"--areas", areas_.string(), "--bad", (in_ / "none").string(), in_.string()},
  };
  for (const auto& args : wrong) {
    std::shared_ptr<TestHost> host;
    EXPECT_EQ(RunTicIn(board_, args, &host), kImportUsage) << args[0] << " " << args.back();
    EXPECT_FALSE(host->errors.empty());
    // The board and the inbound are compared after each command line, so a run that starts work
    // and then complains is caught at the line that caused it.
    EXPECT_EQ(testing::ChangesBetween(before, board_.Files()), std::vector<std::string>{});
    EXPECT_EQ(Inbound(), (std::set<std::string>{"A.TIC", "A.ZIP"}));
  }
  // A board without its configuration: every TIC stays as it came.
  board_.Remove("MAIN.CFG");
  EXPECT_EQ(RunTicIn(board_, Args()), kImportUsage);
  EXPECT_EQ(Inbound(), (std::set<std::string>{"A.TIC", "A.ZIP"}));
  EXPECT_FALSE(fs::exists(in_ / "bad"));
}

// A name's control bytes reach no terminal raw: ESC is shown as "^[", as
// the import shows it, every other as ^ and its letter, on standard
// output, standard error and in the bad TIC's reason alike.
TEST_F(TicTest, ANameHoldingControlBytesIsShownEscaped) {
  auto rawIn = [](const std::string& said) {
    return std::any_of(said.begin(), said.end(), [](char c) {
      return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == '\x7f');
    });
  };
  // A TIC whose name would clear the screen and forge a line of its own,
  // which no DOS name reaches: the run ends on it.
  const std::string forged = "\x1b[2J\nadded FAKE.ZIP #9 \"x\"\r.TIC";
  Put(forged, TicFor("GONE.ZIP", kFile));
  std::shared_ptr<TestHost> host;
  EXPECT_EQ(RunTicIn(board_, Args(), &host), kImportFailed) << host->errors;
  EXPECT_TRUE(host->errors.starts_with("quillet-tic: cannot read " +
                                       (in_ / "^[[2J^Jadded FAKE.ZIP #9 \"x\"^M.TIC: ").string()))
      << host->errors;
  EXPECT_FALSE(rawIn(host->console) || rawIn(host->errors)) << host->console << host->errors;
  fs::remove(in_ / forged);
  // A file whose name DOS cannot reach, said on its TIC's line; an area
  // that would blink, on a bad TIC's line and in its reason.
  const std::string file = "red\x1b[31m\x7f.zip";
  Put(file, kFile);
  Put("R.TIC", TicFor(file, kFile));
  fs::last_write_time(in_ / "R.TIC", fs::file_time_type::clock::now() - 20min);
  std::string blinking = TicFor("A.ZIP", kFile);
  blinking.replace(0, 10, "Area \x1b[5mNODES");
  Put("A.TIC", blinking);
  fs::last_write_time(in_ / "A.TIC", fs::file_time_type::clock::now() - 10min);
  EXPECT_EQ(RunTicIn(board_, Args(), &host), kImportFailed) << host->console << host->errors;
  EXPECT_EQ(host->console, "failed " + (in_ / "R.TIC").string() + ": cannot read red^[[31m^?.zip: Y:\\red^[[31m^?.zip: "
                           "DOS names may not hold control character 27 (error 64)\n"
                           "bad " + (in_ / "A.TIC").string() + ": no database is mapped to the area ^[[5mNODES\n"
                           "0 added, 1 skipped, 1 failed\n");
  EXPECT_FALSE(rawIn(host->console) || rawIn(host->errors)) << host->console << host->errors;
  EXPECT_EQ(testing::TextOf(board::ReadBytes(in_ / "bad" / "A.TIC.reason")),
            "quillet-tic: no database is mapped to the area ^[[5mNODES\r\n");
}

// The attack of a local user who may write the inbound: once quillet-tic
// has opened the TIC's file to check it, she renames her own file, of the
// same length and CRC-32, over its name. Before whichever operation of the
// run she does it, what the file directory holds and the catalogue names
// are the bytes that were checked. Where a step reads the name (the
// scanner's copy, an interpreter that COMSPEC names), the TIC may fail
// instead, and stays.
TEST_F(TicTest, AFileRenamedOverTheCheckedOneIsNeverCatalogued) {
  const Bytes hers = WithCrc(Bytes(kFile.size(), 0x5a), Crc(kFile));
  ASSERT_EQ(Crc(hers), Crc(kFile));
  ASSERT_NE(hers, kFile);
  const std::string scanner = (fs::canonical(elsewhere_.path()) / "scanner").string();
  board::WriteBytes(scanner, BytesOf("#!/bin/sh\ncat \"$1\" >/dev/null\n"));
  fs::permissions(scanner, fs::perms::owner_all);
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool interpreter;  // COMSPEC names one, which copies by the name
    bool mayFail;      // the TIC may fail, its file and TIC left where they are
  } cases[] = {{"moved", {}, false, false},
               {"scanned first", {"--scan", scanner}, false, true},
               {"copied by COMSPEC", {}, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions environment;
    auto deliver = [&](const TestBoard& board, const fs::path& in) {
      if (c.interpreter) {
        const fs::path copier = board.At("BIN\\COPIER");
        fs::create_directories(copier.parent_path());
        board::WriteBytes(copier, BytesOf("#!/bin/sh\ncp '" + (in / "NODES.Z43").string() + "' FILES/GAMES/\n"));
        fs::permissions(copier, fs::perms::owner_all);
        environment.comspec = copier.string();
      }
      board::WriteBytes(in / "NODES.Z43", kFile);
      board::WriteBytes(in / "N.TIC", BytesOf(TicFor("NODES.Z43", kFile)));
      board::WriteBytes(in / "hers", hers);
    };
    auto args = [&](const fs::path& in) {
      std::vector<std::string> all = {"--areas", areas_.string()};
      all.insert(all.end(), c.options.begin(), c.options.end());
      all.push_back(in.string());
      return all;
    };
    // The clean run: its operations, and the first that opens the file.
    int operations = 0, opened = 0;
    {
      TestBoard board;
      testing::TempDir dir;
      deliver(board, fs::canonical(dir.path()));
      std::shared_ptr<TestHost> host;
      ASSERT_EQ(RunTicIn(board, args(fs::canonical(dir.path())), &host, 1h, {}, environment), kImportDone)
          << host->console << host->errors;
      operations = host->operations;
      for (int k = operations; k >= 1; --k)
        if (host->calls[k - 1].starts_with("Open") && host->calls[k - 1].ends_with("\\NODES.Z43")) opened = k;
      ASSERT_GT(opened, 0);
    }
    int catalogued = 0, failed = 0;
    for (int k = opened + 1; k <= operations; ++k) {
      TestBoard board;
      testing::TempDir dir;
      const fs::path in = fs::canonical(dir.path());
      deliver(board, in);
      std::shared_ptr<TestHost> host;
      const int code = RunTicIn(
          board, args(in), &host, 1h,
          [&, k](TestHost& made) {
            made.beforeOperation = [&, k](int operation) {
              if (operation == k) fs::rename(in / "hers", in / "NODES.Z43");
            };
          },
          environment);
      const std::string context = "renamed over before operation " + std::to_string(k) + " (" +
                                  host->calls[k - 1] + ")";
      EXPECT_FALSE(fs::exists(in / "hers")) << context;
      for (const auto& [name, bytes] : board.Files())
        EXPECT_FALSE(bytes == hers) << context << ": " << name;
      EXPECT_EQ(host->openFiles(), 0) << context;
      if (code == kImportDone) {
        ++catalogued;
        ASSERT_TRUE(board.Has("DB\\GAMES.DAT")) << context;
        EXPECT_EQ(TrimText(testing::DecodeEntry(board.Get("DB\\GAMES.DAT"), 0).fileName), "NODES.Z43");
        EXPECT_EQ(board.Get("FILES\\GAMES\\NODES.Z43"), kFile) << context;
        EXPECT_FALSE(fs::exists(in / "N.TIC")) << context;
      } else {
        ++failed;
        EXPECT_TRUE(c.mayFail) << context << "\n" << host->console << host->errors;
        EXPECT_EQ(code, kImportFailed) << context << "\n" << host->console;
        EXPECT_FALSE(board.Has("DB\\GAMES.DAT") && !board.Get("DB\\GAMES.DAT").empty()) << context;
        EXPECT_TRUE(fs::exists(in / "N.TIC")) << context;
      }
    }
    RecordProperty(std::string(c.name) + "_catalogued", catalogued);
    RecordProperty(std::string(c.name) + "_failed", failed);
    EXPECT_GT(catalogued, 0);
  }
}

// Each checked file stays open until it is placed, 256 at most: a run of
// more catalogues them in turns, every one.
TEST_F(TicTest, ARunOfManyTicsHoldsABoundedNumberOfFilesOpen) {
  constexpr int kTics = 300;
  for (int i = 0; i < kTics; ++i) {
    const Bytes bytes(10 + i % 7, static_cast<std::uint8_t>(i));
    Put("M" + std::to_string(i) + ".ZIP", bytes);
    Put("M" + std::to_string(i) + ".TIC", TicFor("M" + std::to_string(i) + ".ZIP", bytes));
  }
  int most = 0;
  std::shared_ptr<TestHost> host;
  TestHost* watched = nullptr;
  ASSERT_EQ(RunTicIn(board_, Args(), &host, 1h,
                     [&](TestHost& made) {
                       watched = &made;
                       made.beforeOperation = [&](int) { most = std::max(most, watched->openFiles()); };
                     }),
            kImportDone)
      << host->errors;
  EXPECT_EQ(Catalogued().size(), static_cast<std::size_t>(kTics));
  EXPECT_EQ(Inbound(), std::set<std::string>{});
  EXPECT_GE(most, 256);
  EXPECT_LE(most, 256 + 8) << "beside the held files, a few of the board's own";
}

// The attack as it was run: quillet-tic itself, and beside it a racer that
// renames her file over the TIC's the moment inotify tells that the file
// was read or closed, 50 times.
TEST_F(TicTest, AFileRenamedOverOnInotifyIsNeverCatalogued) {
  const Bytes hers = WithCrc(Bytes(kFile.size(), 0x5a), Crc(kFile));
  constexpr int kRuns = 50;
  int swapped = 0, catalogued = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::string context = "run " + std::to_string(run);
    TestBoard board;
    testing::TempDir dir;
    const fs::path in = fs::canonical(dir.path());
    board::WriteBytes(in / "NODES.Z43", kFile);
    board::WriteBytes(in / "N.TIC", BytesOf(TicFor("NODES.Z43", kFile)));
    board::WriteBytes(in / "hers", hers);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, in.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE), 0);
    std::atomic<bool> done = false, renamed = false;
    std::thread racer([&] {
      alignas(inotify_event) char events[4096];
      while (!done && !renamed) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 5) <= 0) continue;
        const ssize_t got = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got && !renamed;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && std::string_view(event->name) == "NODES.Z43") {
            std::error_code failed;
            fs::rename(in / "hers", in / "NODES.Z43", failed);
            renamed = !failed;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    });
    const testing::Finished finished =
        testing::Program(board.root(), {"--areas", areas_.string(), in.string()}, {}, QUILLET_TIC_BINARY).Wait();
    done = true;
    racer.join();
    close(watch);
    swapped += renamed ? 1 : 0;
    for (const auto& [name, bytes] : board.Files()) EXPECT_FALSE(bytes == hers) << context << ": " << name;
    if (finished.exitCode == kImportDone) {
      ++catalogued;
      EXPECT_EQ(board.Get("FILES\\GAMES\\NODES.Z43"), kFile) << context;
    } else {
      EXPECT_EQ(finished.exitCode, kImportFailed) << context << finished.output << finished.errors;
      EXPECT_TRUE(fs::exists(in / "N.TIC")) << context;
    }
  }
  RecordProperty("swapped", swapped);
  RecordProperty("catalogued", catalogued);
  EXPECT_GT(swapped, 0);
}

// The delivered files of a run of three TICs: wherever a failing host
// operation stops it, every file is in the inbound, in the bad directory
// or catalogued, and a TIC is gone only where its file is catalogued; a
// rerun catalogues what is left, each file once, and leaves the inbound
// empty.
TEST_F(TicTest, ARunCutShortAtAnyOperationLosesNoFileAndARerunFinishesIt) {
  // The files differ in length and in contents, so one stored under another's name or cut short is
  // noticed.
  const std::vector<Bytes> bytes = {Bytes(300, 1), Bytes(400, 2), Bytes(500, 3)};
  auto deliver = [&](const fs::path& in) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::string name = "F" + std::to_string(i) + ".ZIP";
      board::WriteBytes(in / name, bytes[i]);
      board::WriteBytes(in / ("F" + std::to_string(i) + ".TIC"), BytesOf(TicFor(name, bytes[i])));
    }
  };
  // A run in which nothing fails counts the host operations. Each k from 1 to that number then has
  // a run of its own, on a new board with the same deliveries, so the calls are the same up to the
  // one that fails.
  int operations = 0;
  {
    TestBoard board;
    testing::TempDir dir;
    deliver(fs::canonical(dir.path()));
    std::shared_ptr<TestHost> host;
    ASSERT_EQ(RunTicIn(board, {"--areas", areas_.string(), fs::canonical(dir.path()).string()}, &host),
              kImportDone);
    operations = host->operations;
  }
  for (int k = 1; k <= operations; ++k) {
    TestBoard board;
    testing::TempDir dir;
    const fs::path in = fs::canonical(dir.path());
    deliver(in);
    const std::vector<std::string> args = {"--areas", areas_.string(), in.string()};
    std::shared_ptr<TestHost> host;
    // The exit code is not looked at here, because it depends on which operation failed. What must
    // hold in each case is the state checked below.
    RunTicIn(board, args, &host, 1h, [k](TestHost& made) {
      made.failAt = k;
      made.failWith = HostError{dos_error::kDeviceIoError};
    });
    // Operations count from 1 and the list of calls from 0, so call k stands at k - 1.
    const std::string context = "operation " + std::to_string(k) + " (" + host->calls[k - 1] + ") fails";
    EXPECT_EQ(host->openFiles(), 0) << context;
    EXPECT_EQ(testing::CheckCatalogue(board.Files(), "GAMES"), std::vector<std::string>{}) << context;
    std::set<std::string> catalogued;
    // A run stopped early may have no catalogue yet, which leaves the set empty.
    if (board.Has("DB\\GAMES.DAT"))
      for (std::size_t i = 0; i < board.Get("DB\\GAMES.DAT").size() / testing::kEntryLength; ++i)
        catalogued.insert(TrimText(testing::DecodeEntry(board.Get("DB\\GAMES.DAT"), i).fileName));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::string name = "F" + std::to_string(i) + ".ZIP";
      const std::string tic = "F" + std::to_string(i) + ".TIC";
      const bool inInbound = fs::exists(in / name), inBad = fs::exists(in / "bad" / name);
      const bool inBase = catalogued.contains(name);
      // Never lost, never in two places but one: a move that catalogued
      // its file and could not delete the source leaves it in the inbound
      // beside its TIC, for the next run.
      EXPECT_TRUE(inInbound || inBad || inBase) << context << ": " << name;
      EXPECT_FALSE(inBad && (inInbound || inBase)) << context << ": " << name;
      if (inInbound && inBase) {
        EXPECT_TRUE(fs::exists(in / tic)) << context << ": " << name;
      }
      if (inInbound) { EXPECT_EQ(board::ReadBytes(in / name), bytes[i]) << context; }
      if (inBase) { EXPECT_EQ(board.Get("FILES\\GAMES\\" + name), bytes[i]) << context; }
      // A TIC may go only after its file's entry exists. Otherwise the rerun would find a file
      // with nothing to say where it belongs.
      if (!inBase) { EXPECT_TRUE(fs::exists(in / tic) || fs::exists(in / "bad" / tic)) << context << ": " << tic; }
    }
    // The rerun, with nothing failing.
    std::shared_ptr<TestHost> again;
    // Both codes will do, since the states below are what counts. A failure or a usage error will
    // not, as nothing fails in this run.
    const int code = RunTicIn(board, args, &again);
    EXPECT_TRUE(code == kImportDone || code == kImportSkipped) << context << again->console;
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(in))
      if (e.is_regular_file()) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{}) << context << "\n" << again->console;
    EXPECT_EQ(testing::CheckCatalogue(board.Files(), "GAMES"), std::vector<std::string>{}) << context;
    // A copy the run could not tell for its own (its look at what arrived
    // failed) stays in the file directory uncatalogued, as the upload
    // leaves it; the rerun catalogues it where it lies, as it holds the
    // TIC's very bytes. Nothing is bad.
    EXPECT_FALSE(fs::exists(in / "bad")) << context;
    // The insert reports a name that is already there, so a file catalogued twice fails here. The
    // comparison after the loop finds one that is missing.
    std::set<std::string> names;
    for (std::size_t i = 0; i < board.Get("DB\\GAMES.DAT").size() / testing::kEntryLength; ++i)
      EXPECT_TRUE(names.insert(TrimText(testing::DecodeEntry(board.Get("DB\\GAMES.DAT"), i).fileName)).second)
          << context;
    EXPECT_EQ(names, (std::set<std::string>{"F0.ZIP", "F1.ZIP", "F2.ZIP"})) << context;
  }
}

// A power cut after any operation of a run of three TICs: no entry
// outlives the whole file it points at.
TEST_F(TicTest, APowerCutLeavesNoEntryWithoutItsFile) {
  // Lengths of 300, 301 and 302 bytes let the size check below tell the files apart.
  for (int i = 0; i < 3; ++i) {
    const Bytes bytes(300 + i, static_cast<std::uint8_t>(i));
    Put("P" + std::to_string(i) + ".ZIP", bytes);
    Put("P" + std::to_string(i) + ".TIC", TicFor("P" + std::to_string(i) + ".ZIP", bytes));
  }
  const Snapshot before = board_.Files();
  // The journal gets to the host through arm, before the first operation, and so sees the whole
  // run. The snapshot taken above is the state that the boards after a cut are rebuilt from.
  testing::WriteJournal journal(board_.root());
  std::shared_ptr<TestHost> host;
  ASSERT_EQ(RunTicIn(board_, Args(), &host, 1h, [&](TestHost& made) { made.journal = &journal; }),
            kImportDone);
  // When the run has ended no write may be waiting for a flush, or a power cut after a reported
  // success could still undo it.
  EXPECT_EQ(journal.UnflushedAt(host->operations), 0);
  int states = 0;
  for (int k = 1; k <= host->operations; ++k) {
    // One operation can give several boards, as writes not yet flushed may or may not have reached
    // the disk. Each of them has to pass.
    for (const Snapshot& cut : journal.BoardsAfterPowerCut(before, k)) {
      ++states;
      const std::string context = "power cut after operation " + std::to_string(k) + " (" +
                                  host->calls[k - 1] + ")";
      EXPECT_EQ(testing::CheckCatalogue(cut, "GAMES"), std::vector<std::string>{}) << context;
      // A cut before the catalogue exists leaves no entry that could point at a missing file.
      if (!cut.contains("DB/GAMES.DAT")) continue;
      const Bytes& catalogue = cut.at("DB/GAMES.DAT");
      // The file must hold whole entries. Half an entry at its end would also be passed over by
      // the division in the loop below.
      EXPECT_EQ(catalogue.size() % testing::kEntryLength, 0u) << context;
      for (std::size_t i = 0; i < catalogue.size() / testing::kEntryLength; ++i) {
        const auto entry = testing::DecodeEntry(catalogue, i);
        const std::string name = TrimText(entry.fileName);
        const auto placed = cut.find("FILES/GAMES/" + name);
        // The file has to be there with the length its entry gives. The order this asks of the run
        // is the file on disk first, the entry after it.
        EXPECT_TRUE(placed != cut.end() &&
                    placed->second.size() == static_cast<std::size_t>(entry.fileSize))
            << context << ": " << name << " is catalogued but not whole";
      }
    }
  }
  RecordProperty("power_cut_states", states);
  // If the journal returned no boards, the checks in the loop would pass without having run. More
  // states than operations means that some cuts gave more than one board.
  EXPECT_GT(states, host->operations);
}

// quillet-tic killed at any moment: every delivered file is still in the
// inbound or in the file directory, whole; a TIC is gone only with its file
// catalogued; the next run catalogues every file and leaves the inbound
// empty.
TEST_F(TicTest, KilledAtAnyMomentItLosesNoDeliveredFile) {
  // Thirty files of 64 KiB make the run long enough for twelve kills to fall at different stages
  // of it.
  constexpr int kFiles = 30, kMoments = 12;
  auto bytesOf = [](int i) { return Bytes(64 << 10, static_cast<std::uint8_t>(i)); };
  auto deliver = [&](const fs::path& in) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "K" + std::to_string(i) + ".BIN";
      board::WriteBytes(in / name, bytesOf(i));
      board::WriteBytes(in / ("K" + std::to_string(i) + ".TIC"), BytesOf(TicFor(name, bytesOf(i))));
    }
  };
  auto args = [&](const fs::path& in) {
    // These runs are separate processes with the real clock, on which the TICs are only moments
    // old. With a settling time of 0 a TIC without its file is dealt with at once and not left for
    // later.
    return std::vector<std::string>{"--areas", areas_.string(), "--settle", "0", in.string()};
  };
  const auto started = std::chrono::steady_clock::now();
  {
    TestBoard board;
    testing::TempDir dir;
    deliver(fs::canonical(dir.path()));
    ASSERT_EQ(testing::Program(board.root(), args(fs::canonical(dir.path())), {}, QUILLET_TIC_BINARY)
                  .Wait()
                  .exitCode,
              kImportDone);
  }
  // The time of a whole run, the making of its board and deliveries included, is the scale for the
  // kills below.
  const auto whole = std::chrono::steady_clock::now() - started;
  for (int moment = 0; moment < kMoments; ++moment) {
    TestBoard board;
    testing::TempDir dir;
    const fs::path in = fs::canonical(dir.path());
    deliver(in);
    {
      testing::Program run(board.root(), args(in), {}, QUILLET_TIC_BINARY);
      // Moment 0 kills at once and moment 11 after eleven twelfths of the measured time. If the
      // run has already ended by then, the checks below still apply to its finished state.
      std::this_thread::sleep_for(whole * moment / kMoments);
      // SIGKILL cannot be caught, so the program gets no chance to clean up. Wait comes after it,
      // so that the checks do not begin while the process is still alive.
      kill(run.pid(), SIGKILL);
      run.Wait();
    }
    const std::string context = "killed at moment " + std::to_string(moment);
    EXPECT_EQ(testing::CheckCatalogue(board.Files(), "GAMES"), std::vector<std::string>{}) << context;
    std::set<std::string> catalogued;
    if (board.Has("DB\\GAMES.DAT"))
      for (std::size_t i = 0; i < board.Get("DB\\GAMES.DAT").size() / testing::kEntryLength; ++i)
        catalogued.insert(TrimText(testing::DecodeEntry(board.Get("DB\\GAMES.DAT"), i).fileName));
    // The lambda reads the set of catalogued names by reference. It runs once after the kill and
    // once after the rerun, and the set must be refilled in between.
    auto check = [&](bool rerun) {
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "K" + std::to_string(i) + ".BIN";
        const std::string tic = "K" + std::to_string(i) + ".TIC";
        // A file may be found in two places, since a kill can fall between the copy and the
        // deletion of its source. No copy at all is a loss, and a copy under the file's own name
        // has to be whole even then.
        int copies = 0;
        for (const fs::path& at : {in / name, in / "bad" / name, board.At("FILES\\GAMES\\" + name)})
          if (fs::exists(at)) {
            EXPECT_EQ(board::ReadBytes(at), bytesOf(i)) << context << ": " << at;
            ++copies;
          }
        EXPECT_GE(copies, 1) << context << (rerun ? ", rerun" : "") << ": " << name << " is lost";
        if (!catalogued.contains(name)) {
          EXPECT_TRUE(fs::exists(in / tic) || fs::exists(in / "bad" / tic))
              << context << (rerun ? ", rerun" : "") << ": " << tic;
        }
      }
    };
    check(false);
    const testing::Finished next =
        testing::Program(board.root(), args(in), {}, QUILLET_TIC_BINARY).Wait();
    EXPECT_TRUE(next.exitCode == kImportDone || next.exitCode == kImportSkipped)
        << context << next.output << next.errors;
    EXPECT_EQ(testing::CheckCatalogue(board.Files(), "GAMES"), std::vector<std::string>{}) << context;
    // The names from before the rerun must go, or an entry that the rerun lost would still count
    // as catalogued.
    catalogued.clear();
    ASSERT_TRUE(board.Has("DB\\GAMES.DAT")) << context << next.output << next.errors;
    for (std::size_t i = 0; i < board.Get("DB\\GAMES.DAT").size() / testing::kEntryLength; ++i)
      catalogued.insert(TrimText(testing::DecodeEntry(board.Get("DB\\GAMES.DAT"), i).fileName));
    check(true);
    // Only directories may remain: the rerun has to finish each delivery, also those the kill
    // caught halfway.
    for (const auto& e : fs::directory_iterator(in))
      EXPECT_FALSE(e.is_regular_file()) << context << ": " << e.path() << " stays\n" << next.output;
    // What a kill left placed and uncatalogued is catalogued where it lies.
    EXPECT_EQ(catalogued.size(), static_cast<std::size_t>(kFiles)) << context << next.output;
    EXPECT_FALSE(fs::exists(in / "bad")) << context << next.output;
  }
}

// A port of 127.0.0.1 that no one listens on just now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still 0, which lets the system choose a free one, and getsockname
  // then reads which it was. The socket is closed afterwards so that binkd can bind the same port.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free port on 127.0.0.1");
  close(fd);
  // The address holds the port in network byte order, while the configuration file needs the plain
  // number.
  return ntohs(address.sin_port);
}

bool Listens(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // The probe is a real connection, closed without a word, and binkd sees it as a caller that hung
  // up. A socket that could not be made counts as not listening.
  const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return connected;
}

constexpr const char* kBinkd = "/usr/sbin/binkd";

// One binkd node: its directories and its configuration file.
struct Node {
  fs::path root;
  std::string address;  // "2:5020/1"
  int port;

  fs::path Inbound() const { return root / "in"; }
  fs::path Outbound() const { return root / "out"; }
  fs::path Config() const { return root / "binkd.cfg"; }
  // Each node's configuration names the other's address and port, so both nodes must have their
  // ports before either is written. Both give the same password, SECRET. That makes the session a
  // protected one, whose files go to "in" and not to "unsecure".
  void Write(const Node& other) const {
    for (const char* sub : {"in", "out", "partial", "unsecure"}) fs::create_directories(root / sub);
    // The 2 after the outbound is its default zone. Flow files for that zone lie in the directory
    // itself, which is where the test puts its own.
    const std::string text =
        "domain fidonet " + Outbound().string() + " 2\n" +
        "address " + address + "@fidonet\n"
        "sysname \"Node " + address + "\"\nsysop \"Sysop\"\nlocation \"Loopback\"\n"
        "nodeinfo 9600,TCP,BINKP\n"
        "bindaddr 127.0.0.1\n"
        "iport " + std::to_string(port) + "\noport " + std::to_string(other.port) + "\n" +
        "inbound " + Inbound().string() + "\n" +
        "inbound-nonsecure " + (root / "unsecure").string() + "\n" +
        "temp-inbound " + (root / "partial").string() + "\n" +
        "log " + (root / "binkd.log").string() + "\n" +
        "pid-file " + (root / "binkd.pid").string() + "\n" +
        "node " + other.address + "@fidonet 127.0.0.1:" + std::to_string(other.port) + " SECRET\n";
    board::WriteBytes(Config(), BytesOf(text));
  }
};

// A file echo as a mailer delivers it: node 2:5020/1 sends a file and its
// TIC to node 2:5020/2 over binkp on the loopback address, and quillet-tic
// catalogues it from the receiver's inbound, which it leaves empty.
TEST_F(TicTest, AFileEchoDeliveredByBinkdIsCatalogued) {
  if (!fs::exists(kBinkd)) GTEST_SKIP() << kBinkd << " is not installed (apt-get install binkd)";
  const fs::path root = fs::canonical(elsewhere_.path());
  const Node sender{root / "sender", "2:5020/1", FreePort()};
  const Node receiver{root / "receiver", "2:5020/2", FreePort()};
  // This also creates the outbound directory, which must exist before the flow file is written
  // into it.
  sender.Write(receiver);
  receiver.Write(sender);

  // The flow file gives full paths, so what is to be sent can lie outside the outbound. It names
  // the file before its TIC. Its own name is the address: 5020 is 139c in hexadecimal and node 2
  // is 0002.
  const fs::path outgoing = root / "outgoing";
  fs::create_directories(outgoing);
  board::WriteBytes(outgoing / "NODES.Z43", kFile);
  board::WriteBytes(outgoing / "0001ABCD.TIC",
                    BytesOf(TicFor("NODES.Z43", kFile,
                                   "Desc Weekly nodelist\r\nLdesc The nodelist of zone 2\r\n"
                                   "Ldesc for the week\r\nPath 2:5020/1 1700000000\r\n")));
  // The flow file for 2:5020/2: net and node in hexadecimal.
  board::WriteBytes(sender.Outbound() / "139c0002.flo",
                    BytesOf((outgoing / "NODES.Z43").string() + "\n" +
                            (outgoing / "0001ABCD.TIC").string() + "\n"));

  // Each binkd under timeout(1), so that none outlives a test that hangs.
  testing::Program answering(receiver.root, {"30", kBinkd, "-s", receiver.Config().string()}, {},
                             "/usr/bin/timeout");
  // binkd needs a moment to open its port. The wait is at most 100 times 50 ms, or 5 s, and ends
  // as soon as a connection succeeds.
  for (int i = 0; i < 100 && !Listens(receiver.port); ++i) std::this_thread::sleep_for(50ms);
  // binkd is stopped and waited for first, so that its output is complete when the failure prints
  // it.
  if (!Listens(receiver.port)) {
    kill(answering.pid(), SIGTERM);
    const testing::Finished ended = answering.Wait();
    FAIL() << "binkd -s ended with " << ended.exitCode << ": " << ended.output << ended.errors;
  }
  ASSERT_TRUE(Listens(receiver.port))
      << "binkd -s does not listen on 127.0.0.1:" << receiver.port << "\n"
      << (fs::exists(receiver.root / "binkd.log")
              ? testing::TextOf(board::ReadBytes(receiver.root / "binkd.log")) : "no log");
  // The sender calls once, for the one address given, and ends when the session is over, so its
  // exit code can be waited for. The limit of 20 s is shorter than the receiver's 30, so the
  // receiver is still there for the whole call.
  const testing::Finished poll =
      testing::Program(sender.root, {"20", kBinkd, "-p", "-P", receiver.address, sender.Config().string()},
                       {}, "/usr/bin/timeout")
          .Wait();
  // The signal goes to timeout, which passes it on to binkd. This comes before the assertions
  // below, because one that fails leaves the test at once and the receiver would run on until its
  // limit.
  kill(answering.pid(), SIGTERM);
  answering.Wait();
  ASSERT_EQ(poll.exitCode, 0) << poll.output << poll.errors;
  // A good exit code alone does not show that the files came across, so the receiver's inbound is
  // looked at too. The sender's log is printed if the TIC is not there.
  ASSERT_TRUE(fs::exists(receiver.Inbound() / "0001ABCD.TIC"))
      << testing::TextOf(board::ReadBytes(sender.root / "binkd.log"));

  std::shared_ptr<TestHost> host;
  // The TIC gives 2:5020/1 and SECRET, the link in the fixture's areas file, so the inbound of the
  // receiver needs no areas file of its own.
  ASSERT_EQ(RunTicIn(board_, {"--areas", areas_.string(), receiver.Inbound().string()}, &host),
            kImportDone)
      << host->console << host->errors;
  // The whole output is compared, so a warning or an extra line would fail the test as well.
  EXPECT_EQ(host->console, "added NODES.Z43 #1 \"Weekly nodelist\"\n1 added, 0 skipped, 0 failed\n");
  const auto entry = testing::DecodeEntry(board_.Get("DB\\GAMES.DAT"), 0);
  EXPECT_EQ(TrimText(entry.fileName), "NODES.Z43");
  EXPECT_EQ(TrimText(entry.shortDescription), "Weekly nodelist");
  const std::string store = testing::TextOf(board_.Get("DB\\GAMES.BIN"));
  // Offsets into the store count from 1, so the text begins one byte earlier in the string. It is
  // made of the Ldesc lines, while the short description above came from Desc.
  EXPECT_TRUE(store.substr(static_cast<std::size_t>(entry.descriptionOffset - 1))
                  .starts_with("The nodelist of zone 2\r\nfor the week\r\n\r\n"));
  EXPECT_EQ(board_.Get("FILES\\GAMES\\NODES.Z43"), kFile);
  // Stricter than the fixture's listing: a directory left in the inbound, such as "bad", would
  // fail this too.
  EXPECT_TRUE(fs::is_empty(receiver.Inbound()));
}

}  // namespace
}  // namespace quillet
