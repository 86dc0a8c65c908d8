/*
 * Handles a single statistics record as one read, change and write: the whole record is loaded,
 * two counters change in memory, and the record goes back before the file is flushed and closed.
 */
#include "upload/statistics.h"

#include "support/text_field.h"

namespace quillet {
namespace {

void Add(SystemStats& stats, Field counter, std::int32_t count) {
  PutInt32(WrappingAdd(GetInt32(stats.bytes, counter), count), stats.bytes, counter);
}

}  // namespace

void CountUpload(BoardFiles& files, const SystemPaths& paths, std::int32_t count) {
  SystemStats stats;
  RecordFile file = files.OpenForRecords(paths.StatsFile(), SystemStats::kLength,
                                         Access::kReadWrite, Sharing::kNotGiven);
  file.ReadRecord(1, stats.bytes);
  Add(stats, SystemStats::kUploadCounterAt52, count);
  Add(stats, SystemStats::kUploadCounterAt56, count);
  file.WriteRecord(1, stats.bytes);
  file.Flush();
  // Read before the close; a new file needs its directory flushed as well.
  const bool created = file.created();
  file.Close();
  if (created) files.FlushDirectoryOf(paths.StatsFile());
}

}  // namespace quillet
