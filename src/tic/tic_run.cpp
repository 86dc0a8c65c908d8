#include "tic/tic_run.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "intake/drives.h"
#include "intake/run_reasons.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/host_path.h"
#include "platform/settings_file.h"
#include "tic/file_reads.h"
#include "tic/tic_areas.h"
#include "tic/tic_options.h"
#include "tic/tic_output.h"
#include "tic/tic_tosser.h"

namespace quillet::tic_run {
namespace {

// A bare ".TIC" is not taken, as a name must come before the extension: "a.tic", with 5
// characters, is the shortest that passes.
bool IsTicName(std::string_view name) {
  return name.size() > 4 && ascii::EqualsIgnoringCase(name.substr(name.size() - 4), ".TIC");
}


// Names `path` to the board through a drive of its own, none mapped anew:
// the names it gives are used to the end of the run. Says why not.
std::optional<MappedPath> MapPath(Host& host, Drives& drives, const std::string& path) {
  if (!drives.anyUnused()) {
    Complain(host, "no drive letter is left for " + path);
    return std::nullopt;
  }
  auto mapped = drives.Map(path);
  if (!mapped) {
    // There, but refused (another user's link on the way): said with why.
    Complain(host, mapped.error().number == dos_error::kFileNotFound
                       ? path + ": no such file or directory"
                       : "cannot reach " + path + ": " + HostReason(mapped.error()));
    return std::nullopt;
  }
  return *mapped;
}

// The areas file `path`; says why not.
std::optional<TicAreas> ReadAreas(Host& host, Drives& drives, const std::string& path) {
  const auto areasFile = MapPath(host, drives, path);
  if (!areasFile) return std::nullopt;
  constexpr std::size_t kMaxAreasBytes = std::size_t{1} << 20;
  const auto areasText = ReadWhole(host, areasFile->dosName, kMaxAreasBytes);
  if (!areasText) {
    Complain(host, "cannot read " + path + ": " + HostReason(areasText.error()));
    return std::nullopt;
  }
  if (areasText->size() > kMaxAreasBytes) {
    Complain(host, path + " is larger than 1 MiB");
    return std::nullopt;
  }
  TicAreasReading areas = ReadTicAreas(*areasText);
  if (!areas.wrong.empty()) {
    Complain(host, path + ", " + areas.wrong);
    return std::nullopt;
  }
  return std::move(areas.areas);
}

// The TICs of the inbound directory `path`, oldest first, after
// `arrivals`; their bad directory is `bad`, else the inbound's own.
// Returns 0, else the exit code of what it said is wrong.
int CollectArrivals(Host& host, Drives& drives, const std::string& path,
                    const std::optional<MappedPath>& bad, std::vector<Arrival>& arrivals) {
  const auto mapped = MapPath(host, drives, path);
  if (!mapped) return kImportUsage;
  if (!mapped->directory) {
    Complain(host, path + " is no directory");
    return kImportUsage;
  }
  const auto entries = host.ListDirectory(mapped->dosName);
  if (!entries) {
    Complain(host, "cannot read " + path + ": " + HostReason(entries.error()));
    return kImportFailed;
  }
  const std::size_t first = arrivals.size();
  for (const DirectoryEntry& e : *entries) {
    if (e.kind != EntryKind::kFile || !IsTicName(e.name)) continue;
    Arrival a;
    a.directory = mapped->dosName;
    a.ticName = InDirectory(a.directory, e.name);
    a.ticHost = JoinHostPath(mapped->hostPath, e.name);
    a.badDirectory = bad ? bad->dosName : InDirectory(a.directory, "bad");
    const auto status = host.Identify(a.ticName);
    if (!status) {
      Complain(host, "cannot read " + a.ticHost + ": " + HostReason(status.error()));
      return kImportFailed;
    }
    a.modified = status->modifiedNanoseconds;
    arrivals.push_back(std::move(a));
  }
  // Oldest first; a tie in name order.
  std::sort(arrivals.begin() + static_cast<std::ptrdiff_t>(first), arrivals.end(),
            [](const Arrival& x, const Arrival& y) {
              return x.modified != y.modified ? x.modified < y.modified : x.ticName < y.ticName;
            });
  return 0;
}

}  // namespace
}  // namespace quillet::tic_run

namespace quillet {

int RunTic(int argc, char** argv, HostOptions options, const HostMaker& makeHost, const WallClock& now) {
  using namespace tic_run;
  TicOptions tic;
  Said said;
  const Parsed parsed = ParseOptions(argc, argv, tic, said);
  if (!tic.board.empty()) options.workingDirectory = tic.board;
  std::shared_ptr<Host> host = makeHost(options);
  for (const std::string& line : said.output) Print(*host, line);
  for (const std::string& line : said.errors) Complain(*host, line);
  switch (parsed) {
    case Parsed::kDone: return Checked(*host, kImportDone);
    case Parsed::kWrong: return kImportUsage;
    case Parsed::kRun: break;
  }
  // The board's settings file may name the areas file; the environment wins.
  if (const std::string refused = EnterBoard(host, options, makeHost, tic.board); !refused.empty()) {
    Complain(*host, refused);
    return kImportUsage;
  }
  if (tic.areas.empty()) tic.areas = options.ticAreas;
  if (tic.areas.empty()) {
    Complain(*host, "give the areas file with --areas or QUILLET_TIC_AREAS; see quillet-tic --help");
    return kImportUsage;
  }
  Drives drives(*host, options);
  const std::optional<TicAreas> areas = ReadAreas(*host, drives, tic.areas);
  if (!areas) return kImportUsage;
  std::optional<MappedPath> bad;
  if (!tic.bad.empty()) {
    bad = MapPath(*host, drives, tic.bad);
    if (!bad) return kImportUsage;
    if (!bad->directory) {
      Complain(*host, tic.bad + " is no directory");
      return kImportUsage;
    }
  }
  std::vector<Arrival> arrivals;
  for (const std::string& path : tic.inbound)
    if (const int wrong = CollectArrivals(*host, drives, path, bad, arrivals); wrong != 0) return wrong;
  const std::int64_t nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
  TicRun run(*host, tic, *areas, nanoseconds);
  return Checked(*host, run.Run(std::move(arrivals)));
}

}  // namespace quillet

