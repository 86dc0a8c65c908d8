/*
 * Reads from the board's record files what an import has to know before it adds anything: the
 * configuration with the chosen database, the name to credit and the file directories. Both loops
 * here number records from 1 and take their count from the probed length.
 */
#include "import/import_target.h"

#include "import/import_output.h"
#include "platform/ascii.h"
#include "support/record_file.h"
#include "support/text_field.h"

namespace quillet::importing {
namespace {

// The 40 stored bytes of the first user whose trimmed name is `name` in any
// case, or nothing.
std::optional<std::string> FindUploader(BoardFiles& files, const Configuration& config,
                                        std::string_view name) {
  Probe probe = files.ProbeFile(config.paths.UserFile(), UserRecord::kLength);
  UserRecord user;
  // The division drops an incomplete last record: a file of two and a half records has only 1 and
  // 2 read.
  for (std::uint32_t n = 1; n <= probe.length / UserRecord::kLength; ++n) {
    probe.file.ReadRecord(n, user.bytes);
    // Both sides are trimmed for the comparison only; the caller gets the name from the record,
    // not as it was typed.
    if (ascii::EqualsIgnoringCase(TrimmedView(FieldView(user.bytes, UserRecord::kUserName)),
                                  ascii::Trim(name)))
      return user.UserName();
  }
  return std::nullopt;
}

}  // namespace

bool ReadImportTarget(Host& host, BoardFiles& files, const ImportOptions& options,
                      Configuration& config, std::string& uploaderName) {
  try {
    // This fills the configuration that FindDatabase is then given, so it has to come first.
    config = ReadBoardRecords(files);
    FindDatabase(files, options.database, config);
    uploaderName = config.user.UserName();
    // Without the option, the name of the configuration's own user stands.
    if (!options.uploader) return true;
    const auto found = FindUploader(files, config, *options.uploader);
    if (!found) {
      Complain(host, "no user of " + config.paths.UserFile() + " is named " + *options.uploader);
      return false;
    }
    uploaderName = *found;
    return true;
  } catch (const RunRefusal& refusal) {
    Complain(host, Reason(refusal.diagnostic));
  } catch (const RunFailure& failure) {
    Complain(host, FailureReason(failure));
  }
  return false;
}

std::vector<FileDirectory> FileDirectories(BoardFiles& files) {
  std::vector<FileDirectory> directories;
  Probe probe = files.ProbeFile("DATABASE.CFG", DatabaseConfig::kLength);
  DatabaseConfig database;
  for (std::uint32_t n = 1; n <= probe.length / DatabaseConfig::kLength; ++n) {
    probe.file.ReadRecord(n, database.bytes);
    const std::string directory = database.FileDirectory();
    if (directory.empty()) continue;
    // A directory the host cannot identify is left out without a complaint, as is an empty name
    // above, so a position in the result is not a record number.
    if (const auto found = files.host().Identify(directory))
      directories.push_back(FileDirectory{
          TrimText(FieldView(database.bytes, DatabaseConfig::kDatabaseName)), directory, *found});
  }
  return directories;
}

}  // namespace quillet::importing
