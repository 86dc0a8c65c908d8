// Archives made to cost: each is searched within the limits, and ends in
// a description of bounded size or in none.
#include <gtest/gtest.h>

#include <string>

#include "testing/archive_makers.h"
#include "describe/archive_description.h"
#include "describe/description_text.h"

namespace quillet {
namespace {

// The width of the catalogue entry's short description.
constexpr std::size_t kWidth = 64;

using test_archives::AsBytes;
using test_archives::Written;
using test_archives::WrittenByLibarchive;

constexpr std::uint64_t kMiB = 1 << 20;
const ArchiveLimits kDefaults;

TEST(HostileArchive, ReadsOnlyTheFirstBytesOfADescriptionThatExpandsHugely) {
  const std::string bomb =
      WrittenByLibarchive(Written::kDeflatedZip, {{"FILE_ID.DIZ", "Boom\r\n", 100 * kMiB}});
  ASSERT_LT(bomb.size(), 1 * kMiB);
  const ArchiveSearch search = SearchArchive(AsBytes(bomb));
  ASSERT_EQ(search.outcome, ArchiveOutcome::kFound);
  EXPECT_EQ(search.text.size(), kDefaults.textBytes);
  EXPECT_EQ(Compose(search.text, kWidth).shortDescription, "Boom");
}

TEST(HostileArchive, GivesUpBeforeDecompressingAHugeMemberAheadOfTheDescription) {
  const std::string bomb = WrittenByLibarchive(
      Written::kTarGz, {{"ZEROS.DAT", "", 100 * kMiB}, {"FILE_ID.DIZ", "Behind the bomb\r\n"}});
  const ArchiveSearch search = SearchArchive(AsBytes(bomb));
  EXPECT_EQ(search.outcome, ArchiveOutcome::kTooCostly);
  EXPECT_EQ(search.text, "");
  EXPECT_LT(search.decompressed, 1 * kMiB);
}

TEST(HostileArchive, PassesLargeMembersFreelyOnlyWhereNothingIsDecompressed) {
  const test_archives::Members members = {{"BIG.DAT", "", 4 * kMiB}, {"FILE_ID.DIZ", "Past it\r\n"}};
  ArchiveLimits limits;
  limits.decompressed = 1 * kMiB;
  // A tar is stored as it is; a ZIP is read by its central directory,
  // which seeks past the member.
  for (const Written format : {Written::kTar, Written::kDeflatedZip}) {
    const ArchiveSearch plain = SearchArchive(AsBytes(WrittenByLibarchive(format, members)), limits);
    EXPECT_EQ(plain.outcome, ArchiveOutcome::kFound);
    EXPECT_EQ(plain.text, "Past it\r\n");
    EXPECT_EQ(plain.decompressed, 0u);
  }
  for (const Written format : {Written::kTarGz, Written::kSevenZip}) {
    const ArchiveSearch search = SearchArchive(AsBytes(WrittenByLibarchive(format, members)), limits);
    EXPECT_EQ(search.outcome, ArchiveOutcome::kTooCostly);
    EXPECT_LE(search.decompressed, limits.decompressed);
  }
}

TEST(HostileArchive, CountsWhatManyMembersDecompressTogether) {
  test_archives::Members members;
  for (int i = 0; i < 80; ++i) members.push_back({"PART" + std::to_string(i), "", 1 * kMiB});
  members.push_back({"FILE_ID.DIZ", "Behind eighty parts\r\n"});
  const std::string archive = WrittenByLibarchive(Written::kTarGz, members);
  const ArchiveSearch search = SearchArchive(AsBytes(archive));
  EXPECT_EQ(search.outcome, ArchiveOutcome::kTooCostly);
  EXPECT_LE(search.decompressed, kDefaults.decompressed);
  EXPECT_GT(search.decompressed, kDefaults.decompressed - 2 * kMiB);
  EXPECT_LT(search.headers, 70u);
}

TEST(HostileArchive, CountsTheMembersThatASolidArchiveDecompressesToPass) {
  const std::string archive = WrittenByLibarchive(
      Written::kSevenZip, {{"ZEROS.DAT", "", 4 * kMiB}, {"FILE_ID.DIZ", "Solid\r\n"}});
  ArchiveLimits limits;
  limits.decompressed = 1 * kMiB;
  const ArchiveSearch tight = SearchArchive(AsBytes(archive), limits);
  EXPECT_EQ(tight.outcome, ArchiveOutcome::kTooCostly);
  EXPECT_LE(tight.decompressed, limits.decompressed);

  const ArchiveSearch roomy = SearchArchive(AsBytes(archive));
  EXPECT_EQ(roomy.outcome, ArchiveOutcome::kFound);
  EXPECT_EQ(roomy.text, "Solid\r\n");
  EXPECT_EQ(roomy.decompressed, 4 * kMiB);
}

TEST(HostileArchive, StopsAtTheHeaderLimitInAHundredThousandMembers) {
  test_archives::Members members;
  members.reserve(100'001);
  for (int i = 0; i < 100'000; ++i) members.push_back({"F" + std::to_string(i), "x"});
  members.push_back({"FILE_ID.DIZ", "Far away\r\n"});
  const std::string archive = WrittenByLibarchive(Written::kTarGz, members);
  const ArchiveSearch search = SearchArchive(AsBytes(archive));
  EXPECT_EQ(search.outcome, ArchiveOutcome::kTooCostly);
  EXPECT_EQ(search.headers, kDefaults.headers);
  EXPECT_LT(search.decompressed, 2 * kMiB);
}

TEST(HostileArchive, KeepsADescriptionOfAnyBytesToItsControlCharactersMadeBlank) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += char(i);
  const std::string archive = test_archives::StoredZip({{"FILE_ID.DIZ", binary}});
  const ArchiveSearch search = SearchArchive(AsBytes(archive));
  ASSERT_EQ(search.outcome, ArchiveOutcome::kFound);
  EXPECT_EQ(search.text, binary);
  // Bytes 0-9 and 11-12 make blank lines; the third runs from 14 to 255,
  // with ESC (27) the first byte that is not a control character; the
  // short description drops the ESC, the long one keeps it.
  const FileDescription description = Compose(search.text, kWidth);
  EXPECT_EQ(description.shortDescription, binary.substr(33, 64));
  EXPECT_EQ(description.longLines,
            "\r\n\r\n" + std::string(13, ' ') + "\x1b" + std::string(5, ' ') + binary.substr(33));
}

// Each format's archive with its description second, cut or overwritten
// inside the first member: the description is never reached.
TEST(HostileArchive, FindsNothingInADamagedArchive) {
  const test_archives::Members members = {{"README.TXT", std::string(4096, 'r')},
                                          {"FILE_ID.DIZ", "Unreachable\r\n"}};
  const std::pair<const char*, std::string> archives[] = {
      {"Zip", test_archives::StoredZip(members)},
      {"Lzh", test_archives::StoredLzh(members)},
      {"Rar", test_archives::StoredRar(members)},
      {"Cab", test_archives::StoredCab(members)},
      {"Tar", WrittenByLibarchive(Written::kTar, members)},
      {"TarGz", WrittenByLibarchive(Written::kTarGz, members)},
      {"SevenZip", WrittenByLibarchive(Written::kSevenZip, members)},
  };
  for (const auto& [name, archive] : archives) {
    SCOPED_TRACE(name);
    ASSERT_EQ(SearchArchive(AsBytes(archive)).outcome, ArchiveOutcome::kFound);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{20}, archive.size() / 4}) {
      SCOPED_TRACE(cut);
      const ArchiveSearch search = SearchArchive(AsBytes(archive.substr(0, cut)));
      EXPECT_NE(search.outcome, ArchiveOutcome::kFound);
      EXPECT_EQ(search.text, "");
    }
  }
  // A stored description whose bytes no longer match their CRC, in the
  // formats whose readers check it.
  for (const auto& [name, archive] : {archives[0], archives[1]}) {
    SCOPED_TRACE(name);
    const std::size_t at = archive.find("Unreachable");
    ASSERT_NE(at, std::string::npos);
    std::string damaged = archive;
    damaged[at] = 'u';
    const ArchiveSearch search = SearchArchive(AsBytes(damaged));
    EXPECT_EQ(search.outcome, ArchiveOutcome::kUnreadable);
    EXPECT_EQ(search.text, "");
  }
}

// An archive recognised and then damaged says so; a file that is no
// archive at all, or an archive read to its end, does not.
TEST(HostileArchive, TellsADamagedArchiveFromWhatIsNoArchive) {
  const test_archives::Members members = {{"README.TXT", std::string(4096, 'r')},
                                          {"FILE_ID.DIZ", "Unreachable\r\n"}};
  const std::string zip = test_archives::StoredZip(members);
  std::string crc = zip;
  crc[crc.find("Unreachable")] = 'u';
  const std::string tar = WrittenByLibarchive(Written::kTar, {{"README.TXT", std::string(4096, 'r')}});
  const std::pair<std::string, ArchiveFault> cases[] = {
      {zip, ArchiveFault::kNone},
      {tar, ArchiveFault::kNone},
      {zip.substr(0, zip.size() / 4), ArchiveFault::kDamaged},
      {crc, ArchiveFault::kDamaged},
      {tar.substr(0, 700), ArchiveFault::kDamaged},
      {"", ArchiveFault::kNone},
      {"Just a text file\r\nwith FILE_ID.DIZ in it\r\n", ArchiveFault::kNone},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SearchArchive(AsBytes(cases[i].first)).fault, cases[i].second);
  }
}

TEST(HostileArchive, FindsNothingInWhatIsNoArchive) {
  const std::pair<std::string, ArchiveOutcome> notArchives[] = {
      {"", ArchiveOutcome::kUnreadable},
      {"Just a text file\r\nwith FILE_ID.DIZ in it\r\n", ArchiveOutcome::kUnreadable},
      // The start of an ARJ archive, a format that is not read here.
      {std::string("\x60\xEA\x29\x00\x1E\x07\x01\x10\x00\x02", 10) + std::string(64, 'a'),
       ArchiveOutcome::kUnreadable},
      // Zero blocks end a tar archive, so these read as an empty one.
      {std::string(70000, '\0'), ArchiveOutcome::kAbsent},
  };
  for (const auto& [bytes, outcome] : notArchives) {
    const ArchiveSearch search = SearchArchive(AsBytes(bytes));
    EXPECT_EQ(search.outcome, outcome);
    EXPECT_EQ(search.text, "");
  }
}

}  // namespace
}  // namespace quillet
