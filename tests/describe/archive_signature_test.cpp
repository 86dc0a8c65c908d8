#include "describe/archive_signature.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "describe/archive_description.h"
#include "testing/archive_makers.h"

namespace quillet {
namespace {

using test_archives::AsBytes;
using test_archives::Members;
using test_archives::Written;
using test_archives::WrittenByLibarchive;

bool MayBe(const std::string& bytes) { return MayBeArchive(AsBytes(bytes), bytes.size()); }

// A tar of `members` through the write filter `add`; empty where this
// libarchive cannot write it.
std::string FilteredTar(int (*add)(archive*), const Members& members) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 &archive_write_free);
  archive* a = writer.get();
  std::string out;
  if (archive_write_set_format_ustar(a) != ARCHIVE_OK || add(a) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK)
    return {};
  const auto append = [](archive*, void* to, const void* buffer, size_t length) -> la_ssize_t {
    static_cast<std::string*>(to)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  if (archive_write_open(a, &out, nullptr, append, nullptr) != ARCHIVE_OK) return {};
  for (const auto& member : members) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), member.name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.data.size()));
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return {};
    archive_write_data(a, member.data.data(), member.data.size());
  }
  if (archive_write_close(a) != ARCHIVE_OK) return {};
  return out;
}

// A tar whose header states its checksum as the sum of signed bytes, as
// old tars wrote it: a name byte past 0x7F makes the two sums differ.
std::string TarWithSignedChecksum(const Members& members) {
  std::string tar = WrittenByLibarchive(Written::kTar, members);
  tar[265] = '\xe9';  // the owner's name
  long sum = 0;
  for (std::size_t i = 0; i < 512; ++i)
    sum += i >= 148 && i < 156 ? 32 : static_cast<signed char>(tar[i]);
  char field[8];
  std::snprintf(field, sizeof field, "%06lo", sum);
  tar.replace(148, 8, std::string(field, 6) + std::string("\0 ", 2));
  return tar;
}

// Every archive the reader takes here gets past the first look at its
// bytes, its description found behind it.
TEST(ArchiveSignature, EveryArchiveTheReaderTakesGetsPast) {
  const Members members = {{"FILE_ID.DIZ", "Game\r\n"}, {"GAME.DAT", "data"}};
  std::vector<std::pair<std::string, std::string>> archives = {
      {"stored zip", test_archives::StoredZip(members)},
      {"lzh", test_archives::StoredLzh(members)},
      {"rar", test_archives::StoredRar(members)},
      {"cab", test_archives::StoredCab(members)},
      {"tar", WrittenByLibarchive(Written::kTar, members)},
      {"tar.gz", WrittenByLibarchive(Written::kTarGz, members)},
      {"7z", WrittenByLibarchive(Written::kSevenZip, members)},
      {"iso9660", WrittenByLibarchive(Written::kIso9660, members)},
      {"deflated zip", WrittenByLibarchive(Written::kDeflatedZip, members)},
      {"tar, signed checksum", TarWithSignedChecksum(members)},
      // A ZIP after a program: found by its central directory.
      {"zip after a program", std::string("MZ") + std::string(300, '\x90') +
                                  test_archives::StoredZip(members)},
      {"zip after junk", std::string(300, 'j') + test_archives::StoredZip(members)},
  };
  const std::pair<const char*, int (*)(archive*)> filters[] = {
      {"tar.bz2", archive_write_add_filter_bzip2}, {"tar.xz", archive_write_add_filter_xz},
      {"tar.lzma", archive_write_add_filter_lzma}, {"tar.lz", archive_write_add_filter_lzip},
      {"tar.zst", archive_write_add_filter_zstd},  {"tar.Z", archive_write_add_filter_compress},
  };
  for (const auto& [name, add] : filters)
    if (std::string tar = FilteredTar(add, members); !tar.empty()) archives.emplace_back(name, tar);
  for (const auto& [name, bytes] : archives) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(MayBe(bytes));
    const ArchiveSearch search = SearchArchive(AsBytes(bytes));
    if (name != "zip after a program") {
      EXPECT_EQ(search.outcome, ArchiveOutcome::kFound);
      EXPECT_EQ(search.text, "Game\r\n");
    }
  }
}

// What the first look passes over, the reader takes for no archive: the
// search's outcome is the same without it. Most plain files are passed
// over.
TEST(ArchiveSignature, WhatItPassesOverTheReaderTakesForNoArchive) {
  std::mt19937 random(2026);
  std::vector<std::string> files = {"x",
                                    std::string(1024, '\0'),
                                    std::string(512, ' '),
                                    "Just a text file.\r\nWith two lines.\r\n",
                                    "README\n" + std::string(5000, 'r')};
  // Every beginning of every archive above, cut short.
  const std::string zip = test_archives::StoredZip({{"FILE_ID.DIZ", "Game\r\n"}});
  const std::string tar = WrittenByLibarchive(Written::kTar, {{"FILE_ID.DIZ", "Game\r\n"}});
  for (const std::string* archive : {&zip, &tar})
    for (std::size_t cut = 1; cut < archive->size(); cut += 7) files.push_back(archive->substr(0, cut));
  for (int n = 0; n < 3000; ++n) {
    std::string bytes(1 + random() % kLongestJudgedFile, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    files.push_back(std::move(bytes));
  }
  std::size_t passedOver = 0;
  for (const std::string& bytes : files) {
    if (MayBe(bytes)) continue;
    ++passedOver;
    const ArchiveSearch search = SearchArchive(AsBytes(bytes));
    EXPECT_EQ(search.outcome, ArchiveOutcome::kUnreadable)
        << bytes.size() << ": " << ::testing::PrintToString(bytes.substr(0, 16));
    EXPECT_EQ(search.fault, ArchiveFault::kNone) << bytes.size();
    EXPECT_EQ(search.headers, 0u) << bytes.size();
  }
  EXPECT_GT(passedOver, files.size() * 9 / 10);
  // A file past the bound is never judged by its first bytes.
  EXPECT_TRUE(MayBeArchive(AsBytes(std::string(100, 'x')), kLongestJudgedFile + 1));
}

}  // namespace
}  // namespace quillet
