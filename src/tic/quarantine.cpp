// A bad TIC and its file moved aside, beside the reason.
#include "tic/tic_tosser.h"

#include <span>

#include "intake/run_reasons.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/host_path.h"
#include "tic/file_reads.h"
#include "tic/tic_output.h"

namespace quillet::tic_run {

bool TicRun::Bad(Arrival& a, const std::string& why) {
  a.held.reset();
  ++tally_.skipped;
  Print(host_, "bad " + a.ticHost + ": " + why);
  if (options_.dryRun) return false;
  if (const auto made = host_.MakeDirectory(a.badDirectory); !made) {
    Complain(host_, "cannot make the bad directory: " + HostReason(made.error()));
    return false;
  }
  // Names the bad directory does not hold yet: an earlier bad TIC of the
  // same name keeps its own, and this one gets ".1" to ".9" after it.
  const std::string ticBase(LastComponentOf(a.ticName));
  const std::string fileBase(a.fileName.empty() ? "" : LastComponentOf(a.fileName));
  auto free = [&](const std::string& name) {
    const auto there = host_.Identify(InDirectory(a.badDirectory, name));
    return !there && there.error().number == dos_error::kFileNotFound;
  };
  std::string suffix = "none";
  for (int n = 0; n <= 9 && suffix == "none"; ++n) {
    const std::string tried = n == 0 ? "" : "." + std::to_string(n);
    if (free(ticBase + tried) && free(ticBase + tried + ".reason") &&
        (fileBase.empty() || free(fileBase + tried)))
      suffix = tried;
  }
  if (suffix == "none") {
    Complain(host_, a.ticHost + " stays: the bad directory holds its name ten times");
    return false;
  }
  // The file first: a TIC that goes without it would leave it behind.
  if (!fileBase.empty()) {
    const std::string to = InDirectory(a.badDirectory, fileBase + suffix);
    if (const auto moved = host_.Rename(a.fileName, to); !moved) {
      Complain(host_, host_.HostPathOf(a.fileName) + " stays: " + HostReason(moved.error()));
      return false;
    }
  }
  if (const auto moved = host_.Rename(a.ticName, InDirectory(a.badDirectory, ticBase + suffix)); !moved) {
    Complain(host_, a.ticHost + " stays: " + HostReason(moved.error()));
    return false;
  }
  const std::string reasonName = InDirectory(a.badDirectory, ticBase + suffix + ".reason");
  auto reason = host_.Open(reasonName, OpenKind::kRecords, Access::kWrite, Sharing::kShared);
  if (!reason) {
    Complain(host_, "cannot write " + host_.HostPathOf(reasonName) + ": " + HostReason(reason.error()));
    return false;
  }
  const std::string text = "quillet-tic: " + Printed(why) + "\r\n";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto written = host_.Truncate(reason->id, 0);
  if (written) written = host_.WriteAt(reason->id, 0, bytes);
  const auto closed = host_.Close(reason->id);
  if (!written || !closed) Complain(host_, "cannot write " + host_.HostPathOf(reasonName));
  return false;
}

}  // namespace quillet::tic_run
