// What the importer says of each file: its line, held while the lock is
// and written once it is released, its count in the tally, and its line
// in the log.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/candidates.h"
#include "import/import_output.h"
#include "import/import_run.h"
#include "import/item_log.h"
#include "platform/host.h"

namespace quillet::importing {

class ImportReport {
 public:
  ImportReport(Host& host, const ImportOptions& options) : host_(host), options_(options) {}

  Tally& tally() { return tally_; }
  ItemLog& log() { return log_; }
  // The progress line the written lines clear, and that batches advance;
  // nullptr: none.
  void ShowProgress(ImportProgress* bar) { bar_ = bar; }
  void Advance(std::size_t files, std::uint64_t bytes) {
    if (bar_) bar_->Advance(files, bytes);
  }

  // The board's text as the sysop reads it, unless --raw asks for its bytes.
  std::string Shown(std::string_view board) const;

  // Lines are held while the lock is, and written once it is released.
  void Say(std::string line) { pending_.push_back({false, std::move(line)}); }
  void SayError(std::string line) { pending_.push_back({true, std::move(line)}); }
  // A batch's lines go out in as few writes as keep their order between
  // standard output and standard error.
  void WritePending();

  void Skip(const Candidate& c, const std::string& why);
  void AlreadyImported(const Candidate& c, const std::string& note = {});
  // Skipped by --settle: a later run takes it.
  void StillWritten(const Candidate& c);
  void Fail(const Candidate& c, const std::string& why);
  // The file's line in the log, where one is open and this is no dry run.
  void Log(const Candidate& c, const std::string& outcome);

 private:
  Host& host_;
  const ImportOptions& options_;
  Tally tally_;
  ImportProgress* bar_ = nullptr;
  std::vector<std::pair<bool, std::string>> pending_;  // (to standard error, line)
  ItemLog log_{host_};  // the log the outcomes go to, where one is asked for
  bool logFailed_ = false;
};

}  // namespace quillet::importing
