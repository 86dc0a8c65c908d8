#include "upload/statistics.h"

#include "support/text_field.h"
#include "upload/configuration.h"

namespace quillet {

void CountUpload(RecordFile& file, const SystemPaths& paths) {
  SystemStats stats;
  file.OpenForRecords(InDirectory(paths.bytes, SystemPaths::kDataPath, "STATHIVE.DAT"),
                      SystemStats::kLength, Access::kReadWrite, Sharing::kNotGiven);
  file.ReadRecord(1, stats.bytes);
  PutInt32(WrappingAdd(GetInt32(stats.bytes, SystemStats::kUploadsA), 1), stats.bytes,
           SystemStats::kUploadsA);
  PutInt32(WrappingAdd(GetInt32(stats.bytes, SystemStats::kUploadsB), 1), stats.bytes,
           SystemStats::kUploadsB);
  file.WriteRecord(1, stats.bytes);
  file.Close();
}

}  // namespace quillet
