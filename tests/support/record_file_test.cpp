/*
 * Exercises record files through BoardFiles in a real temporary directory, checking the bytes left
 * on disk, the DOS error numbers raised and how many files the test host still holds open. Tests
 * arrange files with WriteBytes, run a statement inside RaisedBy when its error number matters,
 * then inspect the host or the directory. The host can log calls and fail a chosen operation.
 * Record numbers start at 1, and a written file must be closed explicitly before its object dies.
 */
#include "support/record_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/board_files.h"
#include "platform/dos_error.h"
#include "support/run_end.h"
#include "testing/test_host.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using board::Bytes;
using board::Concat;
using board::ReadBytes;
using board::WriteBytes;

// The error number a statement raises, 0 when it raises none.
template <typename F>
int RaisedBy(F&& statement) {
  try {
    statement();
  } catch (const RunFailure& failure) {
    // Other exception types are not caught here, so they fail the test instead of passing as a
    // number.
    return failure.number;
  }
  return 0;
}

class RecordFileTest : public ::testing::Test {
 protected:
  fs::path At(const char* name) const { return dir_.path() / name; }
  RecordFile Open(std::string_view name, std::uint32_t length,
                  Access access = Access::kReadWrite) {
    return files_.OpenForRecords(name, length, access, Sharing::kShared);
  }
  // Declaration order matters: the host is built on the directory and the files on the host, and
  // destruction runs in reverse.
  testing::TempDir dir_;
  testing::TestHost host_{dir_.path()};
  BoardFiles files_{host_};
};

TEST_F(RecordFileTest, OpeningAMissingFileCreatesItEmptyAndKeepsIt) {
  {
    RecordFile file = Open("NEW.DAT", 128, Access::kRead);
    EXPECT_TRUE(file.created());
    EXPECT_EQ(file.Length(), 0u);
  }
  EXPECT_TRUE(fs::exists(At("NEW.DAT")));
  // The lower-case name must find the upper-case file. The temporary RecordFile dies at the end of
  // the statement, so the next line can expect no open file.
  EXPECT_FALSE(Open("new.dat", 128, Access::kRead).created());
  EXPECT_EQ(host_.openFiles(), 0);
}

TEST_F(RecordFileTest, AProbeReturnsTheOpenFileWithItsLength) {
  WriteBytes(At("SIX.DAT"), {1, 2, 3, 4, 5, 6});
  {
    Probe probe = files_.ProbeFile("SIX.DAT", 4);
    EXPECT_EQ(probe.length, 6u);
    EXPECT_FALSE(probe.file.created());
    std::array<std::uint8_t, 4> record{};
    probe.file.ReadRecord(2, record);  // through the probe's own open
    // Record 2 of length 4 starts at byte offset 4, where only the values 5 and 6 remain; the rest
    // of the buffer becomes zeros.
    EXPECT_EQ(record, (std::array<std::uint8_t, 4>{5, 6, 0, 0}));
    EXPECT_EQ(host_.openFiles(), 1);
  }
  EXPECT_EQ(host_.openFiles(), 0);
  // The single Open shows that the probe hands over its own open file instead of opening it again.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"Open SIX.DAT", "Length", "ReadAt", "Close"}));
}

TEST_F(RecordFileTest, AFileOf2GiBOrMoreIsABadRecordNumber) {
  // 0x7FFFFFFF is the largest size accepted. The low 32 bits of 0x100000000 are zero, so a length
  // cut to 32 bits would pass for an empty file.
  for (const std::uintmax_t size : {0x7FFFFFFFull, 0x80000000ull, 0x100000000ull}) {
    WriteBytes(At("BIG.DAT"), {});
    fs::resize_file(At("BIG.DAT"), size);  // sparse
    const int raised = RaisedBy([&] { (void)files_.ProbeFile("BIG.DAT"); });
    EXPECT_EQ(raised, size > 0x7FFFFFFF ? dos_error::kBadRecordNumber : 0) << size;
    EXPECT_EQ(host_.openFiles(), 0);
  }
}

TEST_F(RecordFileTest, AMissingDirectoryCreatesNothing) {
  EXPECT_EQ(RaisedBy([&] { (void)Open("NOWHERE\\NEW.DAT", 4, Access::kRead); }),
            dos_error::kPathNotFound);
  EXPECT_FALSE(fs::exists(At("NOWHERE")));
}

TEST_F(RecordFileTest, ReadsPastTheEndDeliverZeroBytes) {
  WriteBytes(At("TWO.DAT"), {7, 8});
  for (const Access access : {Access::kRead, Access::kReadWrite}) {
    RecordFile file = Open("TWO.DAT", 4, access);
    std::array<std::uint8_t, 4> record;
    // The nonzero fill shows that the read itself stores the zeros.
    record.fill(0xAA);
    file.ReadRecord(1, record);
    EXPECT_EQ(record, (std::array<std::uint8_t, 4>{7, 8, 0, 0}));
    record.fill(0xAA);
    file.ReadRecord(5, record);
    EXPECT_EQ(record, (std::array<std::uint8_t, 4>{}));
  }
}

TEST_F(RecordFileTest, ReadsManyRecordsInOneReadAndCountsOnlyWholeOnes) {
  Bytes records;
  // Record n is filled with n - 1. Cutting 30 of the 1310 bytes leaves 1280: nine whole records
  // (1179 bytes) and 101 bytes of the tenth.
  for (int i = 0; i < 10; ++i) records.insert(records.end(), 131, static_cast<std::uint8_t>(i));
  records.resize(records.size() - 30);  // an incomplete tail
  WriteBytes(At("DATABASE.CFG"), records);
  RecordFile file = Open("DATABASE.CFG", 131, Access::kRead);
  Bytes block(4 * 131);
  EXPECT_EQ(file.ReadRecords(3, block), 4u);
  EXPECT_EQ(block, Concat({Bytes(131, 2), Bytes(131, 3), Bytes(131, 4), Bytes(131, 5)}));
  EXPECT_EQ(file.ReadRecords(8, block), 2u);  // records 8 and 9; 10 is torn
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 262), Concat({Bytes(131, 7), Bytes(131, 8)}));
  // Record 11 would start at offset 1310, past the end, which gives a count of 0 and no error.
  EXPECT_EQ(file.ReadRecords(11, block), 0u);
  EXPECT_EQ(RaisedBy([&] { file.ReadRecords(0, block); }), dos_error::kBadRecordNumber);
}

TEST_F(RecordFileTest, WritingARecordPlacesItAtItsNumber) {
  {
    RecordFile file = Open("ONE.DAT", 4);
    file.WriteRecord(1, std::array<std::uint8_t, 4>{1, 2, 3, 4});
    file.Close();
  }
  EXPECT_EQ(ReadBytes(At("ONE.DAT")), (Bytes{1, 2, 3, 4}));

  WriteBytes(At("CAT.DAT"), Bytes(1000, 9));
  RecordFile file = Open("CAT.DAT", 582, Access::kWrite);
  EXPECT_EQ(file.Length() / 582, 1u);
  // Record 2 covers offsets 582 to 1163: it replaces the 418 bytes of the partial record and
  // extends the file by 164.
  file.WriteRecord(2, Bytes(582, 5));
  EXPECT_EQ(file.Length(), 1164u);
  file.Close();
  const Bytes catalogue = ReadBytes(At("CAT.DAT"));
  EXPECT_EQ(Bytes(catalogue.begin(), catalogue.begin() + 582), Bytes(582, 9));
  EXPECT_EQ(Bytes(catalogue.begin() + 582, catalogue.end()), Bytes(582, 5));
}

TEST_F(RecordFileTest, LinesEndWithCarriageReturnAndLineFeed) {
  {
    RecordFile file = files_.OpenForAppending("TEXT.BIN");
    EXPECT_TRUE(file.created());
    EXPECT_EQ(file.WriteLine(""), 2u);
    EXPECT_EQ(file.WriteLine("HELLO"), 7u);
    file.Close();
  }
  EXPECT_EQ(ReadBytes(At("TEXT.BIN")), (Bytes{13, 10, 'H', 'E', 'L', 'L', 'O', 13, 10}));
  RecordFile file = files_.OpenForAppending("TEXT.BIN");
  EXPECT_FALSE(file.created());
  file.WriteLine("X");
  file.Close();
  EXPECT_EQ(ReadBytes(At("TEXT.BIN")).size(), 12u);
}

TEST_F(RecordFileTest, BadRecordNumbersAreRefusedAndWriteNothing) {
  std::array<std::uint8_t, 582> record{};
  EXPECT_EQ(RaisedBy([&] { Open("ONE.DAT", 582).ReadRecord(0, record); }),
            dos_error::kBadRecordNumber);
  EXPECT_EQ(host_.openFiles(), 0);
  // Record 7,379,697 starts past byte 2^32 - 1.
  EXPECT_EQ(RaisedBy([&] { Open("ONE.DAT", 582).WriteRecord(7379697, record); }),
            dos_error::kBadRecordNumber);
  EXPECT_EQ(RaisedBy([&] { Open("ONE.DAT", 582).WriteRecord(-3, record); }),
            dos_error::kBadRecordNumber);
  EXPECT_EQ(host_.openFiles(), 0);
  // The opens created the file, but no refused write reached it. Record 7,379,697 would start at
  // offset 4,294,983,072, which cut to 32 bits is 15,776 and would have been written.
  EXPECT_EQ(ReadBytes(At("ONE.DAT")).size(), 0u);
}

TEST_F(RecordFileTest, AFailingOperationClosesTheFileAndRaisesItsNumber) {
  WriteBytes(At("ONE.DAT"), {1, 2, 3, 4});
  struct Case {
    int failAt;
    int number;
  };
  // Operation 1 is the open, 2 the length, 3 the read, 4 the write, 5 the
  // close after it.
  for (const Case c : {Case{2, dos_error::kDeviceIoError}, Case{3, dos_error::kDeviceIoError},
                       Case{4, dos_error::kDiskFull}, Case{1, dos_error::kPermissionDenied},
                       Case{5, dos_error::kDiskFull}, Case{5, dos_error::kDeviceIoError}}) {
    // Restarted for each case, because failAt counts from that case's open.
    host_.operations = 0;
    host_.failAt = c.failAt;
    host_.failWith = HostError{c.number};
    const int raised = RaisedBy([&] {
      RecordFile file = Open("ONE.DAT", 4);
      (void)file.Length();
      std::array<std::uint8_t, 4> record{};
      file.ReadRecord(1, record);
      // Writes back the bytes just read, so the next case finds the same file.
      file.WriteRecord(1, record);
      file.Close();
    });
    EXPECT_EQ(raised, c.number) << c.failAt;
    // The count must return to 0 even when the close is the operation that failed.
    EXPECT_EQ(host_.openFiles(), 0) << c.failAt;
  }
}

TEST_F(RecordFileTest, ACloseAfterReadingOnlyReportsNothing) {
  WriteBytes(At("ONE.DAT"), {1, 2, 3, 4});
  // With nothing between open and close, the close is operation 2. Its error is dropped because
  // nothing was written, unlike case 5 of the test above.
  host_.failAt = 2;  // the close
  host_.failWith = HostError{dos_error::kDeviceIoError};
  EXPECT_EQ(RaisedBy([&] { Open("ONE.DAT", 4, Access::kRead).Close(); }), 0);
}

#ifndef NDEBUG
TEST_F(RecordFileTest, OneFileAtATimeAndAWrittenFileClosedExplicitly) {
  // EXPECT_DEATH runs its block in a child process, so the files opened there do not count in this
  // process's host.
  EXPECT_DEATH(
      {
        RecordFile first = Open("A.DAT", 4);
        RecordFile second = Open("B.DAT", 4);
      },
      "one board file open at a time");
  EXPECT_DEATH(
      {
        RecordFile file = Open("A.DAT", 4);
        file.WriteRecord(1, std::array<std::uint8_t, 4>{});
      },
      "a written file must be closed");
}
#endif

TEST_F(RecordFileTest, DeleteNeedsAFileAndAWritableOne) {
  EXPECT_EQ(RaisedBy([&] { files_.Delete("GONE.DAT"); }), dos_error::kFileNotFound);
  WriteBytes(At("KEPT.DAT"), {1});
  // POSIX deletion depends on the directory's permissions, not the file's, so the refusal expected
  // here needs a check of the file's own mode.
  chmod(At("KEPT.DAT").c_str(), 0444);
  EXPECT_EQ(RaisedBy([&] { files_.Delete("KEPT.DAT"); }), dos_error::kPathFileAccessError);
  EXPECT_TRUE(fs::exists(At("KEPT.DAT")));
  WriteBytes(At("GOES.DAT"), {1});
  EXPECT_EQ(RaisedBy([&] { files_.Delete("goes.dat"); }), 0);
  EXPECT_FALSE(fs::exists(At("GOES.DAT")));
}

}  // namespace
}  // namespace quillet
