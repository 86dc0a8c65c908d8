#include "upload/statistics.h"

#include "support/text_field.h"

namespace quillet {
namespace {

void AddOne(SystemStats& stats, Field counter) {
  PutInt32(WrappingAdd(GetInt32(stats.bytes, counter), 1), stats.bytes, counter);
}

}  // namespace

void CountUpload(BoardFiles& files, const SystemPaths& paths) {
  SystemStats stats;
  RecordFile file = files.OpenForRecords(paths.StatsFile(), SystemStats::kLength,
                                         Access::kReadWrite, Sharing::kNotGiven);
  file.ReadRecord(1, stats.bytes);
  AddOne(stats, SystemStats::kUploadCounterAt52);
  AddOne(stats, SystemStats::kUploadCounterAt56);
  file.WriteRecord(1, stats.bytes);
  file.Flush();
  const bool created = file.created();
  file.Close();
  if (created) files.FlushDirectoryOf(paths.StatsFile());
}

}  // namespace quillet
