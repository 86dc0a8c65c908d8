/*
 * Checks that a description member is found in archives of many formats, and that whole archives
 * can be tested for damage. Archives are built in memory by the makers and then either searched as
 * bytes or written to a temporary directory and read through a TestHost. The host's log of calls
 * and its count of open files show how the reading was done and that nothing stays open.
 * SearchArchive stops once it has its answer, while TestArchive reads on to the end, so one
 * damaged or encrypted archive can give a description and still fail the test. Limits on text and
 * on decompressed bytes bound both.
 */
#include "describe/archive_description.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "testing/archive_makers.h"
#include "describe/description_text.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

// The width of the catalogue entry's short description.
constexpr std::size_t kWidth = 64;

using test_archives::AsBytes;
using test_archives::Members;
using test_archives::Written;
using test_archives::WrittenByLibarchive;

// A format by name and the function that packs members into it. The name does more than label: it
// ends up in the test's name, so it must be unique and made of letters and digits, and it also
// decides which path separator the members get.
struct Format {
  const char* name;
  std::function<std::string(const Members&)> make;
};

const Format kFormats[] = {
    {"Zip", test_archives::StoredZip},
    {"Lzh", test_archives::StoredLzh},
    {"Rar", test_archives::StoredRar},
    {"Cab", test_archives::StoredCab},
    {"Tar", [](const Members& m) { return WrittenByLibarchive(Written::kTar, m); }},
    {"TarGz", [](const Members& m) { return WrittenByLibarchive(Written::kTarGz, m); }},
    {"SevenZip", [](const Members& m) { return WrittenByLibarchive(Written::kSevenZip, m); }},
    {"Iso9660", [](const Members& m) { return WrittenByLibarchive(Written::kIso9660, m); }},
};

std::string TwentyFiveLines() {
  // Five lines more than the 20 that Compose keeps, so the same text serves to show that the
  // search leaves the length alone and that Compose cuts it.
  std::string text;
  for (int i = 1; i <= 25; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

// A filler member, placed before or after the description, so that a search which looks only at
// the first or the last member fails.
const std::string kReadme = "Run GAME.EXE.\r\n";

struct Case {
  const char* name;
  Members members;
  ArchiveOutcome outcome;
  std::string text;  // expected when found
};

// The member names use the separator of each format's own writers.
std::vector<Case> Cases(const std::string& separator) {
  // DizWinsOverSdi puts DESC.SDI first, so a search may not settle for the first name that
  // matches: FILE_ID.DIZ must win wherever it stands. The texts come back byte for byte, with CR
  // LF or LF as stored and all 25 lines of the long one. SimilarName rejects a name that merely
  // contains the right one, at its start or at its end.
  return {
      {"NoDescription", {{"README.TXT", kReadme}}, ArchiveOutcome::kAbsent, ""},
      {"UpperCaseCrLf",
       {{"README.TXT", kReadme}, {"FILE_ID.DIZ", "Super Game v1.0\r\nA shooter.\r\n"}},
       ArchiveOutcome::kFound,
       "Super Game v1.0\r\nA shooter.\r\n"},
      {"LowerCaseLf",
       {{"file_id.diz", "Super Game v1.0\nA shooter.\n"}, {"README.TXT", kReadme}},
       ArchiveOutcome::kFound,
       "Super Game v1.0\nA shooter.\n"},
      {"DescSdi", {{"desc.sdi", "From the SDI\r\n"}}, ArchiveOutcome::kFound, "From the SDI\r\n"},
      {"DizWinsOverSdi",
       {{"DESC.SDI", "From the SDI\r\n"}, {"File_Id.Diz", "From the DIZ\r\n"}},
       ArchiveOutcome::kFound,
       "From the DIZ\r\n"},
      {"TooManyLines", {{"FILE_ID.DIZ", TwentyFiveLines()}}, ArchiveOutcome::kFound, TwentyFiveLines()},
      {"OnlyInASubdirectory",
       {{"SUB" + separator + "FILE_ID.DIZ", "Not the top\r\n"}, {"README.TXT", kReadme}},
       ArchiveOutcome::kAbsent,
       ""},
      {"SimilarName", {{"FILE_ID.DIZ.BAK", "Old\r\n"}, {"XFILE_ID.DIZ", "Other\r\n"}},
       ArchiveOutcome::kAbsent, ""},
  };
}

class EveryFormat : public ::testing::TestWithParam<Format> {};

TEST_P(EveryFormat, FindsTheDescriptionMemberInTheTopDirectoryOnly) {
  // Lzh, Rar and Cab members get a backslash and the others a slash. With the wrong one, the
  // member in SUB might pass for a file whose name merely contains that character, and the
  // subdirectory case would test something else.
  const std::string separator =
      std::string(GetParam().name) == "Lzh" || std::string(GetParam().name) == "Rar" ||
              std::string(GetParam().name) == "Cab"
          ? "\\"
          : "/";
  for (const Case& c : Cases(separator)) {
    SCOPED_TRACE(c.name);
    const std::string archive = GetParam().make(c.members);
    const ArchiveSearch search = SearchArchive(AsBytes(archive));
    EXPECT_EQ(search.outcome, c.outcome);
    // Where nothing is found the text must be empty too, so a caller cannot pick up bytes of some
    // other member.
    EXPECT_EQ(search.text, c.text);
  }
}

TEST_P(EveryFormat, ReadsTheArchiveInAFileAsInMemory) {
  // The same content goes to disk as GAME.ARC in each format, so the format has to be told from
  // the bytes and not from the extension.
  const std::string archive =
      GetParam().make({{"README.TXT", kReadme}, {"FILE_ID.DIZ", "Super Game\r\n"}});
  const testing::TempDir dir;
  {
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the host opens the file.
    std::ofstream(dir.path() / "GAME.ARC", std::ios::binary) << archive;
  }
  testing::TestHost host(dir.path());
  EXPECT_EQ(DescriptionInArchive(host, "GAME.ARC"), "Super Game\r\n");
  std::filesystem::remove(dir.path() / "GAME.ARC");
  // A file that is gone gives no description instead of an error, and the count below shows that
  // neither call left a file open.
  EXPECT_EQ(DescriptionInArchive(host, "GAME.ARC"), std::nullopt);
  EXPECT_EQ(host.openFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Archives, EveryFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ArchiveDescription, TakesTopLevelNamesWrittenWithADotOrASlash) {
  // Tar writers may put "./" before a name, and more than one such prefix must come off. A name
  // that starts with a slash also counts as top level.
  for (const char* name : {"./FILE_ID.DIZ", "/FILE_ID.DIZ", "././file_id.diz"}) {
    SCOPED_TRACE(name);
    const std::string archive = WrittenByLibarchive(Written::kTar, {{name, "Dotted\n"}});
    EXPECT_EQ(SearchArchive(AsBytes(archive)).text, "Dotted\n");
  }
}

TEST(ArchiveDescription, TakesNoDirectoryNamedLikeTheMember) {
  // The first member is a directory, shown by the slash at its end, and the second lies inside it.
  // Neither is a file in the top directory, although the name matches.
  const std::string archive =
      WrittenByLibarchive(Written::kTar, {{"FILE_ID.DIZ/", ""}, {"FILE_ID.DIZ/x", "inside\n"}});
  EXPECT_EQ(SearchArchive(AsBytes(archive)).outcome, ArchiveOutcome::kAbsent);
}

TEST(ArchiveDescription, ReadsTheFirstBytesOfALargeMemberOnly) {
  // 40 KiB is well past the default limit of 16 KiB. The member still counts as found; its text is
  // cut to the first 16384 bytes.
  const std::string text(40 << 10, 'x');
  const std::string archive = test_archives::StoredZip({{"FILE_ID.DIZ", text}});
  const ArchiveSearch search = SearchArchive(AsBytes(archive));
  ASSERT_EQ(search.outcome, ArchiveOutcome::kFound);
  EXPECT_EQ(search.text, text.substr(0, 16 << 10));

  ArchiveLimits small;
  // The same archive with a limit of 10 gives ten characters, so the cut follows the limits passed
  // in and not a fixed size.
  small.textBytes = 10;
  EXPECT_EQ(SearchArchive(AsBytes(archive), small).text, "xxxxxxxxxx");
}

TEST(ArchiveDescription, ComposesTheTooLongDescriptionToTwentyLines) {
  const std::string archive = test_archives::StoredRar({{"FILE_ID.DIZ", TwentyFiveLines()}});
  const FileDescription description = Compose(SearchArchive(AsBytes(archive)).text, kWidth);
  EXPECT_EQ(description.shortDescription, "line 1");
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += (i > 1 ? "\r\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(description.longLines, twenty);
}

// A ZIP behind a stub of another program, as self-extracting archives are:
// only a reader that seeks to the central directory finds its members.
std::string BehindAStub(const std::string& zip, std::size_t stub) {
  // The stub goes in front and all of the ZIP moves back by its length, while the offsets stored
  // inside still count from the old start. The rest of the function corrects them, working on this
  // copy.
  std::string file = std::string(stub, 'S') + zip;
  auto get32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // ZIP numbers are little-endian, so the loop takes the highest byte first and shifts. The cast
    // matters where char is signed: a byte above 0x7F would otherwise widen to a negative number
    // and spoil the bits above it.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(file[at + i]);
    return v;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The end record is the last 22 bytes (no comment); its offset of the
  // central directory, and each central header's offset of its local one,
  // move by the stub.
  const std::size_t end = file.size() - 22;
  // The directory's offset is at byte 16 of the end record. With a stub of 4096 bytes, a directory
  // that was at 100 is now at 4196.
  const std::uint32_t central = get32(end + 16) + static_cast<std::uint32_t>(stub);
  put32(end + 16, central);
  // Walks the central headers for as long as their signature is there. The end record follows the
  // last header and has another signature, which ends the loop without a count of members.
  for (std::size_t at = central; get32(at) == 0x02014b50;) {
    put32(at + 42, get32(at + 42) + static_cast<std::uint32_t>(stub));
    // A central header has 46 fixed bytes, then the name, the extra field and the comment, whose
    // lengths are the 16-bit numbers at 28, 30 and 32. All three must be added, or the walk lands
    // in the middle of a header and stops too early.
    const std::size_t nameLength = static_cast<std::uint8_t>(file[at + 28]) |
                                   (static_cast<std::uint8_t>(file[at + 29]) << 8);
    const std::size_t extraLength = static_cast<std::uint8_t>(file[at + 30]) |
                                    (static_cast<std::uint8_t>(file[at + 31]) << 8);
    const std::size_t commentLength = static_cast<std::uint8_t>(file[at + 32]) |
                                      (static_cast<std::uint8_t>(file[at + 33]) << 8);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return file;
}

TEST(ArchiveThroughTheHost, AZipIsReadByItsCentralDirectory) {
  // The 4096 stub bytes carry no signature of an archive, so a reader that looks at the start of
  // the file alone finds nothing to open.
  const std::string file = BehindAStub(
      test_archives::StoredZip({{"README.TXT", kReadme}, {"FILE_ID.DIZ", "Behind a stub\r\n"}}),
      4096);
  const testing::TempDir dir;
  {
    std::ofstream(dir.path() / "SFX.EXE", std::ios::binary) << file;
  }
  testing::TestHost host(dir.path());
  EXPECT_EQ(DescriptionInArchive(host, "SFX.EXE"), "Behind a stub\r\n");
}

// A ZIP read by its central directory seeks past the members it passes
// over: a member larger than the whole bound ahead of the description
// costs nothing, stored or deflated. Where the ZIP has no central
// directory to seek by, passing the deflated member would decompress it,
// and the bound holds.
TEST(ArchiveThroughTheHost, PassesAMemberLargerThanTheBoundBySeeking) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const test_archives::Members members = {{"BIG.DAT", "", 80 * kMiB},
                                          {"FILE_ID.DIZ", "Behind 80 MiB\r\n"}};
  const std::string deflated = WrittenByLibarchive(Written::kDeflatedZip, members);
  // Shows that the big member shrinks to almost nothing, so the size of the file gives no warning
  // of what passing it by decompression would cost.
  ASSERT_LT(deflated.size(), 1 * kMiB);
  struct SeekCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
    ArchiveOutcome outcome;
  };
  const SeekCase cases[] = {
      {"stored", [&](const auto& file) { test_archives::WriteStoredZip(file, members); },
       ArchiveOutcome::kFound},
      {"deflated", [&](const auto& file) { std::ofstream(file, std::ios::binary) << deflated; },
       ArchiveOutcome::kFound},
      {"deflated, without its central directory",
       [&](const auto& file) {
         // The search from the back finds the last central header, and cutting there also takes
         // away the end record that follows it. Without that record a reader has no way to the
         // directory and must go through the members from the front.
         std::ofstream(file, std::ios::binary) << deflated.substr(0, deflated.rfind("PK\x01\x02"));
       },
       ArchiveOutcome::kTooCostly},
  };
  const ArchiveLimits limits;
  // The big member has to exceed the bound; if the bound were raised to 80 MiB, the third case
  // could find its description and would no longer test the limit.
  ASSERT_LT(limits.decompressed, 80 * kMiB);
  for (const SeekCase& test : cases) {
    const testing::TempDir dir;
    test.write(dir.path() / "BIG.ZIP");
    testing::TestHost host(dir.path());
    const ArchiveSearch search = SearchArchive(host, "BIG.ZIP", limits);
    EXPECT_EQ(search.outcome, test.outcome) << test.name;
    if (test.outcome == ArchiveOutcome::kFound) {
      EXPECT_EQ(search.text, "Behind 80 MiB\r\n") << test.name;
      // The count stays at 0 although the description itself was read, so BIG.DAT was passed over
      // without decompressing any of it.
      EXPECT_EQ(search.decompressed, 0u) << test.name;
    } else {
      // Giving up is not enough: the search must have stopped before it went past the bound.
      EXPECT_LE(search.decompressed, limits.decompressed) << test.name;
    }
    EXPECT_EQ(host.openFiles(), 0) << test.name;
  }
}

// A read the host fails ends the search as unreadable, with the file
// closed.
TEST(ArchiveThroughTheHost, AFailedReadIsUnreadable) {
  const testing::TempDir dir;
  {
    std::ofstream(dir.path() / "GAME.ZIP", std::ios::binary)
        << test_archives::StoredZip({{"FILE_ID.DIZ", "Game\r\n"}});
  }
  testing::TestHost host(dir.path());
  // Only reads are made to fail, so the file has been opened by then and has to be closed again on
  // the way out of the error.
  host.failCall = "ReadAt";
  host.failCallWith = HostError{5};
  EXPECT_EQ(SearchArchive(host, "GAME.ZIP").outcome, ArchiveOutcome::kUnreadable);
  EXPECT_EQ(host.openFiles(), 0);
}

// The search reads each block of the file once: a block the reader comes
// back to is served again, and the end a short read found is not read
// again. A file within one block costs one read; a ZIP past one block
// with its description first, the first block and the last.
TEST(ArchiveThroughTheHost, ReadsEachBlockOnce) {
  // A file, the outcome of its search and the exact number of reads the search may cost.
  struct ReadCase {
    const char* name;
    std::string file;
    ArchiveOutcome outcome;
    int reads;
  };
  // The 1024 plain bytes fit in one block, so a single read brings them all and also shows the end
  // of the file. In the third case 100 KiB of GAME.DAT push the central directory out of the first
  // block. The search reads the block with the description and the last one with the directory,
  // and nothing between.
  const ReadCase cases[] = {
      {"plain bytes", std::string(1024, 'x'), ArchiveOutcome::kUnreadable, 1},
      {"zip", test_archives::StoredZip({{"FILE_ID.DIZ", "Game\r\n"}}), ArchiveOutcome::kFound, 1},
      {"zip past one block, its description first",
       test_archives::StoredZip(
           {{"FILE_ID.DIZ", "Game\r\n"}, {"GAME.DAT", std::string(100 << 10, 'g')}}),
       ArchiveOutcome::kFound, 2},
  };
  for (const ReadCase& test : cases) {
    const testing::TempDir dir;
    {
      std::ofstream(dir.path() / "GAME.ZIP", std::ios::binary) << test.file;
    }
    testing::TestHost host(dir.path());
    const ArchiveSearch search = SearchArchive(host, "GAME.ZIP");
    EXPECT_EQ(search.outcome, test.outcome) << test.name;
    if (test.outcome == ArchiveOutcome::kFound) {
      EXPECT_EQ(search.text, "Game\r\n") << test.name;
    }
    // Every read is logged under the bare name, so a block fetched twice raises the count, even
    // when the search gives the right text.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "ReadAt"), test.reads) << test.name;
    EXPECT_EQ(host.openFiles(), 0) << test.name;
  }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Sets the "encrypted" flag of every member of a stored ZIP, in its local
// and its central header.
std::string MarkedEncrypted(std::string zip) {
  // The flags are at byte 6 of a local header and byte 8 of a central one, and bit 0 means
  // encrypted. Only the mark is set; the data stays plain. The search for signatures runs over the
  // whole file, so the members' data must not contain one by chance.
  for (const auto& [signature, flags] : {std::pair<std::string, std::size_t>{"PK\x03\x04", 6},
                                         std::pair<std::string, std::size_t>{"PK\x01\x02", 8}})
    for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4))
      zip[at + flags] = static_cast<char>(zip[at + flags] | 1);
  return zip;
}

// The test reads every member to its end: a member damaged past the
// description, which the description search never reaches, fails it.
TEST(ArchiveReadThrough, ReadsEveryMemberToItsEnd) {
  // The description comes first and the damage goes into the member after it, so a reader that
  // stops at the description would miss it.
  const test_archives::Members members = {{"FILE_ID.DIZ", "A game\r\n"},
                                          {"GAME.EXE", std::string(3000, 'g') + "Damage me"}};
  const std::string zip = test_archives::StoredZip(members);
  std::string crc = zip;
  // A stored member lies in the file as plain bytes, so the text can be found and changed there.
  // The CRC kept in the headers is still that of the old bytes and no longer matches.
  crc[crc.find("Damage me")] = 'd';
  const std::string tgz = WrittenByLibarchive(Written::kTarGz, members);
  struct Tested {
    const char* name;
    std::string bytes;
    const char* reason;  // empty: it passes
  };
  // A text file and an empty file pass: what is no archive cannot be a damaged one. The cut ZIP
  // has lost its end record. The cut tar keeps 2048 bytes, though GAME.EXE alone has 3009, so that
  // member cannot be whole.
  const Tested cases[] = {
      {"a whole ZIP", zip, ""},
      {"a whole tar.gz", tgz, ""},
      {"a whole 7z", WrittenByLibarchive(Written::kSevenZip, members), ""},
      {"a deflated ZIP", WrittenByLibarchive(Written::kDeflatedZip, members), ""},
      {"a text file", "Just a text file\r\n", ""},
      {"an empty file", "", ""},
      {"a member whose CRC is wrong", crc, "damaged archive: "},
      {"a cut ZIP", zip.substr(0, zip.size() - 200), "damaged archive: "},
      {"a cut tar", WrittenByLibarchive(Written::kTar, members).substr(0, 2048), "damaged archive: "},
      {"an encrypted ZIP", MarkedEncrypted(zip), "encrypted archive"},
  };
  for (const Tested& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    {
      std::ofstream(dir.path() / "GAME.ZIP", std::ios::binary) << c.bytes;
    }
    testing::TestHost host(dir.path());
    const ArchiveTest test = TestArchive(host, "GAME.ZIP");
    // The reason is empty exactly for the cases that should pass, so the table needs no field of
    // its own for the result.
    EXPECT_EQ(test.passed, std::string(c.reason).empty()) << test.reason;
    // Only the beginning is compared, as the words after "damaged archive: " come from the reader.
    // For a case that passes, the empty prefix matches anything and this line checks nothing.
    EXPECT_TRUE(test.reason.starts_with(c.reason)) << test.reason;
    EXPECT_EQ(host.openFiles(), 0);
  }
  // The description search stops at the description, before the damage.
  EXPECT_EQ(SearchArchive(AsBytes(crc)).outcome, ArchiveOutcome::kFound);
}

// The encrypted test archives are encrypted indeed: libarchive reads each
// member back with the passphrase, and flags it.
TEST(EncryptedTestArchive, ReadsBackWithThePassphrase) {
  // The last field asks for encryption of a single member. StoredZip heeds it for FILE_ID.DIZ
  // alone.
  const Members members = {{"FILE_ID.DIZ", "A locked game\r\n", 0, true},
                           {"GAME.EXE", std::string(300, 'g')}};
  for (const std::string& zip :
       {test_archives::StoredZip(members), WrittenByLibarchive(Written::kEncryptedZip, members)}) {
    SCOPED_TRACE(zip.size());
    // The plain text must not appear anywhere in the file. An archive that merely carries the
    // flag, as MarkedEncrypted makes it, would fail here.
    EXPECT_EQ(zip.find("A locked game"), std::string::npos);
    for (const bool withPassphrase : {false, true}) {
      SCOPED_TRACE(withPassphrase);
      // The deleter frees the reader even where an ASSERT leaves the function early.
      std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
      archive* a = reader.get();
      ASSERT_EQ(archive_read_support_format_zip(a), ARCHIVE_OK);
      if (withPassphrase) {
        ASSERT_EQ(archive_read_add_passphrase(a, test_archives::kPassphrase), ARCHIVE_OK);
      }
      ASSERT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
      archive_entry* entry = nullptr;
      ASSERT_EQ(archive_read_next_header(a, &entry), ARCHIVE_OK);
      // The flag is expected without the passphrase too, since the header can be read either way;
      // only the data is locked.
      EXPECT_EQ(archive_entry_is_data_encrypted(entry), 1);
      std::string text(100, '\0');
      const la_ssize_t got = archive_read_data(a, text.data(), text.size());
      if (withPassphrase) {
        // The text is 13 characters and CR LF, 15 bytes. The buffer takes 100, so a result of 15
        // shows that the member ended there. Without the passphrase the read gives a negative
        // result.
        ASSERT_EQ(got, 15) << archive_error_string(a);
        EXPECT_EQ(text.substr(0, 15), "A locked game\r\n");
      } else {
        EXPECT_LT(got, 0);
      }
    }
  }
}

// An encrypted description is no description, and its fault says why; an
// encrypted member beside a plain description leaves the description to be
// found. The test of the whole archive fails at any encrypted member.
TEST(EncryptedArchive, DescriptionSearchAndTest) {
  const std::string exe = std::string(2000, 'g');
  // The fault tells an encrypted description from one that is unreadable for another reason, which
  // the outcome alone does not show.
  struct Tested {
    const char* name;
    std::string bytes;
    ArchiveOutcome outcome;
    ArchiveFault fault;
    const char* text;  // when found
  };
  // What counts is whether the description itself is locked. An encrypted member before or after a
  // plain description does not matter, as the search needs none of its data. In the last case the
  // names can still be read, so the answer is that there is no description, not that the archive
  // is unreadable.
  const Tested cases[] = {
      {"an encrypted description, stored",
       test_archives::StoredZip({{"FILE_ID.DIZ", "A game\r\n", 0, true}, {"GAME.EXE", exe}}),
       ArchiveOutcome::kUnreadable, ArchiveFault::kEncrypted, ""},
      {"an encrypted description after a plain member",
       test_archives::StoredZip({{"GAME.EXE", exe}, {"FILE_ID.DIZ", "A game\r\n", 0, true}}),
       ArchiveOutcome::kUnreadable, ArchiveFault::kEncrypted, ""},
      {"every member encrypted and deflated",
       WrittenByLibarchive(Written::kEncryptedZip, {{"GAME.EXE", exe}, {"FILE_ID.DIZ", "A game\r\n"}}),
       ArchiveOutcome::kUnreadable, ArchiveFault::kEncrypted, ""},
      {"an encrypted member after a plain description",
       test_archives::StoredZip({{"FILE_ID.DIZ", "A game\r\n"}, {"GAME.EXE", exe, 0, true}}),
       ArchiveOutcome::kFound, ArchiveFault::kNone, "A game\r\n"},
      {"an encrypted member before a plain description",
       test_archives::StoredZip({{"GAME.EXE", exe, 0, true}, {"FILE_ID.DIZ", "A game\r\n"}}),
       ArchiveOutcome::kFound, ArchiveFault::kNone, "A game\r\n"},
      {"an encrypted member and no description",
       test_archives::StoredZip({{"GAME.EXE", exe, 0, true}}),
       ArchiveOutcome::kAbsent, ArchiveFault::kNone, ""},
  };
  for (const Tested& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir;
    {
      std::ofstream(dir.path() / "GAME.ZIP", std::ios::binary) << c.bytes;
    }
    testing::TestHost host(dir.path());
    // Read through the host, by the central directory, and as a stream.
    for (const ArchiveSearch& search : {SearchArchive(host, "GAME.ZIP"), SearchArchive(AsBytes(c.bytes))}) {
      // Both ways of reading must agree, although the stream has to get past a locked member where
      // the host can seek over it.
      EXPECT_EQ(search.outcome, c.outcome);
      EXPECT_EQ(search.fault, c.fault);
      EXPECT_EQ(search.text, c.text);
    }
    const ArchiveTest test = TestArchive(host, "GAME.ZIP");
    // The whole archive fails in all six cases, also in the two where the description was found,
    // since a locked member cannot be read to its end.
    EXPECT_FALSE(test.passed);
    EXPECT_EQ(test.reason, "encrypted archive");
    EXPECT_EQ(host.openFiles(), 0);
  }
}

TEST(ArchiveReadThrough, StopsPastItsLimit) {
  const testing::TempDir dir;
  {
    // The member is 1 MiB once unpacked.
    std::ofstream(dir.path() / "BIG.TGZ", std::ios::binary)
        << WrittenByLibarchive(Written::kTarGz, {{"ZEROS.BIN", "", 1 << 20}});
  }
  testing::TestHost host(dir.path());
  // The limit applies to what comes out of the archive: 1 MiB is too much for a limit of 512 KiB
  // and fits within 2 MiB. The reason differs from that of a damaged archive, so a caller can tell
  // an untested file from a bad one.
  EXPECT_EQ(TestArchive(host, "BIG.TGZ", 1 << 19).reason, "too large to test");
  EXPECT_TRUE(TestArchive(host, "BIG.TGZ", 2 << 20).passed);
}

}  // namespace
}  // namespace quillet
