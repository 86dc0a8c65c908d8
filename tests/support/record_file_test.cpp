#include "support/record_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "board_builder.h"
#include "platform/dos_error.h"
#include "support/run_end.h"
#include "support/test_host.h"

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
    return failure.number;
  }
  return 0;
}

class RecordFileTest : public ::testing::Test {
 protected:
  fs::path At(const char* name) const { return dir_.path() / name; }
  testing::TempDir dir_;
  testing::TestHost host_{dir_.path()};
  RecordFile file_{host_};
};

TEST_F(RecordFileTest, OpeningAMissingFileCreatesItEmptyAndKeepsIt) {
  EXPECT_TRUE(file_.OpenForRecords("NEW.DAT", 128, Access::kRead, Sharing::kShared));
  EXPECT_EQ(file_.Length(), 0u);
  file_.Close();
  EXPECT_TRUE(fs::exists(At("NEW.DAT")));
  EXPECT_FALSE(file_.OpenForRecords("new.dat", 128, Access::kRead, Sharing::kShared));
  file_.Close();
  file_.Close();  // with no file open: nothing happens
  EXPECT_EQ(host_.openFiles(), 0);
}

TEST_F(RecordFileTest, AMissingDirectoryCreatesNothing) {
  EXPECT_EQ(RaisedBy([&] {
              file_.OpenForRecords("NOWHERE\\NEW.DAT", 4, Access::kRead, Sharing::kShared);
            }),
            dos_error::kPathNotFound);
  EXPECT_FALSE(fs::exists(At("NOWHERE")));
}

TEST_F(RecordFileTest, ReadsPastTheEndDeliverZeroBytes) {
  WriteBytes(At("TWO.DAT"), {7, 8});
  for (const Access access : {Access::kRead, Access::kReadWrite}) {
    file_.OpenForRecords("TWO.DAT", 4, access, Sharing::kShared);
    std::array<std::uint8_t, 4> record;
    record.fill(0xAA);
    file_.ReadRecord(1, record);
    EXPECT_EQ(record, (std::array<std::uint8_t, 4>{7, 8, 0, 0}));
    record.fill(0xAA);
    file_.ReadRecord(5, record);
    EXPECT_EQ(record, (std::array<std::uint8_t, 4>{}));
    file_.Close();
  }
}

TEST_F(RecordFileTest, ReadsManyRecordsInOneReadAndCountsOnlyWholeOnes) {
  Bytes records;
  for (int i = 0; i < 10; ++i) records.insert(records.end(), 131, static_cast<std::uint8_t>(i));
  records.resize(records.size() - 30);  // an incomplete tail
  WriteBytes(At("DATABASE.CFG"), records);
  file_.OpenForRecords("DATABASE.CFG", 131, Access::kRead, Sharing::kShared);
  Bytes block(4 * 131);
  EXPECT_EQ(file_.ReadRecords(3, block), 4u);
  EXPECT_EQ(block, Concat({Bytes(131, 2), Bytes(131, 3), Bytes(131, 4), Bytes(131, 5)}));
  EXPECT_EQ(file_.ReadRecords(8, block), 2u);  // records 8 and 9; 10 is torn
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 262), Concat({Bytes(131, 7), Bytes(131, 8)}));
  EXPECT_EQ(file_.ReadRecords(11, block), 0u);
  EXPECT_EQ(RaisedBy([&] { file_.ReadRecords(0, block); }), dos_error::kBadRecordNumber);
}

TEST_F(RecordFileTest, WritingARecordPlacesItAtItsNumber) {
  file_.OpenForRecords("ONE.DAT", 4, Access::kReadWrite, Sharing::kShared);
  file_.WriteRecord(1, std::array<std::uint8_t, 4>{1, 2, 3, 4});
  file_.Close();
  EXPECT_EQ(ReadBytes(At("ONE.DAT")), (Bytes{1, 2, 3, 4}));

  WriteBytes(At("CAT.DAT"), Bytes(1000, 9));
  file_.OpenForRecords("CAT.DAT", 582, Access::kWrite, Sharing::kShared);
  EXPECT_EQ(file_.Length() / 582, 1u);
  file_.WriteRecord(2, Bytes(582, 5));
  EXPECT_EQ(file_.Length(), 1164u);
  file_.Close();
  const Bytes catalogue = ReadBytes(At("CAT.DAT"));
  EXPECT_EQ(Bytes(catalogue.begin(), catalogue.begin() + 582), Bytes(582, 9));
  EXPECT_EQ(Bytes(catalogue.begin() + 582, catalogue.end()), Bytes(582, 5));
}

TEST_F(RecordFileTest, LinesEndWithCarriageReturnAndLineFeed) {
  EXPECT_TRUE(file_.OpenForAppending("TEXT.BIN"));
  file_.WriteLine("");
  file_.WriteLine("HELLO");
  file_.Close();
  EXPECT_EQ(ReadBytes(At("TEXT.BIN")), (Bytes{13, 10, 'H', 'E', 'L', 'L', 'O', 13, 10}));
  EXPECT_FALSE(file_.OpenForAppending("TEXT.BIN"));
  file_.WriteLine("X");
  file_.Close();
  EXPECT_EQ(ReadBytes(At("TEXT.BIN")).size(), 12u);
}

TEST_F(RecordFileTest, BadRecordNumbersAreRefusedAndCloseTheFile) {
  file_.OpenForRecords("ONE.DAT", 582, Access::kReadWrite, Sharing::kShared);
  std::array<std::uint8_t, 582> record{};
  EXPECT_EQ(RaisedBy([&] { file_.ReadRecord(0, record); }), dos_error::kBadRecordNumber);
  EXPECT_EQ(host_.openFiles(), 0);
  file_.OpenForRecords("ONE.DAT", 582, Access::kReadWrite, Sharing::kShared);
  // Record 7,379,697 starts past byte 2^32 - 1.
  EXPECT_EQ(RaisedBy([&] { file_.WriteRecord(7379697, record); }), dos_error::kBadRecordNumber);
  EXPECT_EQ(host_.openFiles(), 0);
  EXPECT_EQ(ReadBytes(At("ONE.DAT")).size(), 0u);
}

TEST_F(RecordFileTest, AFailingOperationClosesTheFileAndRaisesItsNumber) {
  WriteBytes(At("ONE.DAT"), {1, 2, 3, 4});
  struct Case {
    int failAt;
    int number;
  };
  // Operation 1 is the open, 2 the length, 3 the read, 4 the write.
  for (const Case c : {Case{2, dos_error::kDeviceIoError}, Case{3, dos_error::kDeviceIoError},
                       Case{4, dos_error::kDiskFull}, Case{1, dos_error::kPermissionDenied}}) {
    host_.operations = 0;
    host_.failAt = c.failAt;
    host_.failWith = HostError{c.number};
    const int raised = RaisedBy([&] {
      file_.OpenForRecords("ONE.DAT", 4, Access::kReadWrite, Sharing::kShared);
      (void)file_.Length();
      std::array<std::uint8_t, 4> record{};
      file_.ReadRecord(1, record);
      file_.WriteRecord(1, record);
      file_.Close();
    });
    EXPECT_EQ(raised, c.number) << c.failAt;
    EXPECT_EQ(host_.openFiles(), 0) << c.failAt;
  }
}

TEST_F(RecordFileTest, DeleteNeedsAMatchAndAWritableFile) {
  EXPECT_EQ(RaisedBy([&] { file_.Delete("GONE.DAT"); }), dos_error::kFileNotFound);
  WriteBytes(At("KEPT.DAT"), {1});
  chmod(At("KEPT.DAT").c_str(), 0444);
  EXPECT_EQ(RaisedBy([&] { file_.Delete("KEPT.DAT"); }), dos_error::kPathFileAccessError);
  EXPECT_TRUE(fs::exists(At("KEPT.DAT")));
  WriteBytes(At("GOES.DAT"), {1});
  EXPECT_EQ(RaisedBy([&] { file_.Delete("goes.dat"); }), 0);
  EXPECT_FALSE(fs::exists(At("GOES.DAT")));
}

}  // namespace
}  // namespace quillet
