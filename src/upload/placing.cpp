#include "upload/placing.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "support/run_end.h"
#include "support/text_field.h"
#include "upload/catalogued_names.h"
#include "upload/diagnostics.h"

namespace quillet {
namespace {

constexpr std::string_view kNotArrived = "Error - Destination directory does not exist.";

// Refuses the destination that holds `there`. Where that is the source
// itself (another link of it, which only a move stopped between its link
// and its end leaves), the words say what is really there: catalogued, or
// not yet.
[[noreturn]] void RefuseAsThere(BoardFiles& files, const std::string& destination,
                                const Configuration& config, const UploadItem& item,
                                const FileStatus& source, const FileStatus& there) {
  const std::string where = files.host().HostPathOf(destination);
  if (there.SameFileAs(source) && there.links > 1) {
    const bool catalogued = CataloguedNames::Read(files, config).Contains(item.baseName);
    Refuse({"Error - Specified filename already exists."}, Blame::kThisFile,
           diagnostics::LeftByStoppedMove(destination, where, config.databaseName, item.source,
                                          catalogued));
  }
  Refuse({"Error - Specified filename already exists."}, Blame::kThisFile,
         diagnostics::AlreadyThere(destination, where, config.databaseName));
}

// Probes the destination. A missing one is created by the probe's open:
// the empty placeholder that the copy replaces.
Placement ProbeDestination(BoardFiles& files, const std::string& destination,
                           const Configuration& config, const UploadItem& item,
                           const FileStatus& source, bool placeholder) {
  Placement placement;
  placement.destination = destination;
  placement.source = item.source;
  placement.sourceAtProbe = source;
  if (!placeholder) {
    // Looked at without an open, so nothing is created: the copy makes the
    // file under its name.
    auto there = files.host().Identify(destination);
    if (!there && there.error().number != dos_error::kFileNotFound) Raise(there.error());
    if (there && there->size > 0) RefuseAsThere(files, destination, config, item, source, *there);
    if (there) placement.placed = placement.former.emplace(*there);
    return placement;
  }
  Probe probe = files.ProbeFile(destination);
  if (probe.length > 0) {
    const FileStatus there = probe.file.status();
    probe.file.Close();
    RefuseAsThere(files, destination, config, item, source, there);
  }
  placement.placed = probe.file.status();
  if (!probe.file.created()) placement.former = placement.placed;
  return placement;
}

// Opens what arrived, notes which file it is, and puts it on disk unless
// the copy did (`onDisk`).
std::uint32_t LookAtArrival(BoardFiles& files, const std::string& destination,
                            Placement& placement, const PlaceOptions& options, bool onDisk) {
  Probe arrived = files.ProbeFile(destination);
  placement.placed = arrived.file.status();
  const bool flush = arrived.length > 0 && options.flushEach && !onDisk;
  if (flush) arrived.file.Flush();
  arrived.file.Close();
  if (flush) files.FlushDirectoryOf(destination);
  return arrived.length;
}

// The length of a file, looked at without an open; 0 when it is not there.
// The length of `file`, the file `name` names, which the board must be
// able to hold; its status goes to `status` where given.
std::uint32_t BoardLengthOf(const std::string& name, const FileStatus& file,
                            FileStatus* status = nullptr) {
  if (file.size > kLongestBoardFile) Raise(TooLongForTheBoard(name, file.size));
  if (status) *status = file;
  return static_cast<std::uint32_t>(file.size);
}

std::uint32_t LengthWithoutOpening(BoardFiles& files, const std::string& name,
                                   FileStatus* status = nullptr) {
  auto there = files.host().Identify(name);
  if (!there && there.error().number == dos_error::kFileNotFound) return 0;
  if (!there) Raise(there.error());
  return BoardLengthOf(name, *there, status);
}

// For a batch whose volume is flushed at once: what arrived, as the copy
// told it, else by a look.
std::uint32_t LookAtArrivalWithoutOpening(BoardFiles& files, const std::string& destination,
                                          Placement& placement,
                                          const std::optional<FileStatus>& told) {
  return told ? BoardLengthOf(destination, *told, &placement.placed)
              : LengthWithoutOpening(files, destination, &placement.placed);
}

// The source held open across its copy, closed when it goes out of scope.
class HeldSource {
 public:
  // Opens the source to watch it; refuses, with nothing copied, a source
  // that has gone or is another file than the one probed.
  HeldSource(Host& host, const std::string& source, const FileStatus& probed,
             const Configuration& config, FileId held)
      : host_(host) {
    if (held >= 0) {
      // The caller's, open since the probe: it stays the caller's to close.
      borrowed_ = true;
      id_ = held;
      before_ = probed;
      return;
    }
    auto opened = host.OpenToWatch(source);
    if (!opened && opened.error().number != dos_error::kFileNotFound) Raise(opened.error());
    if (opened) id_ = opened->id;
    if (!opened || !opened->status.SameFileAs(probed)) {
      Close();
      Refuse({std::string(kNotArrived)}, Blame::kThisFile,
             diagnostics::NotArrived(config.database.FileDirectory(),
                                     source + " went away or was replaced before it was copied"));
    }
    before_ = opened->status;
  }
  HeldSource(const HeldSource&) = delete;
  HeldSource& operator=(const HeldSource&) = delete;
  ~HeldSource() { Close(); }

  // The file as the hold found it.
  const FileStatus& before() const { return before_; }
  // The file now; raises what the host raises.
  FileStatus Now() const { return Check(host_.StatusNow(id_)); }
  // Runs the COPY `command`, which reads this file.
  CommandReport Copy(const std::string& command) const {
    return Check(borrowed_ ? host_.RunCommandOnHeld(command, id_) : host_.RunCommand(command));
  }
  // Only read, so a close has nothing to report.
  void Close() {
    if (id_ >= 0 && !borrowed_) (void)host_.Close(id_);
    id_ = -1;
  }

 private:
  Host& host_;
  FileId id_ = -1;
  bool borrowed_ = false;
  FileStatus before_;
};

}  // namespace

namespace {

// What follows the last backslash of a source as typed, trimmed.
std::string TypedBaseName(std::string_view sourcePath) {
  const auto cut = sourcePath.rfind('\\');
  return TrimText(cut == std::string_view::npos ? sourcePath : sourcePath.substr(cut + 1));
}

}  // namespace

std::string BaseNameOf(std::string_view sourcePath) {
  const std::string name = TypedBaseName(sourcePath);
  if (!IsValidShortFileName(name))
    Raise(HostError{dos_error::kBadFileName, 0,
                    name + " is not a DOS 8.3 name: 1 to 8 characters, optionally a dot and 1 to 3 "
                           "more, none of \" + , ; < = > [ ] | / : or a blank, and no device name"});
  return name;
}

std::int32_t PlaceFile(BoardFiles& files, const Configuration& config, const UploadItem& item,
                       const FileStatus& source, UploadProgress& progress,
                       const PlaceOptions& options, FileId heldSource) {
  const std::string destination = config.database.FileNamed(item.baseName);
  // The copy takes the source's name, unless the file is to have another,
  // even one that differs only in case: the file directory spells the
  // entry's name.
  const std::string target = TypedBaseName(item.source) == item.baseName
                                 ? config.database.FileDirectory()
                                 : destination;
  const std::string command = CopyCommand(item.source, target);
  if (command.size() > kLongestCommand)
    Raise(HostError{dos_error::kIllegalFunctionCall, 0,
                    "the copy command would be " + std::to_string(command.size()) +
                        " characters, more than the " + std::to_string(kLongestCommand) +
                        " an interpreter takes; shorten the source's or the file directory's name"});

  progress.placements.push_back(
      ProbeDestination(files, destination, config, item, source, options.placeholder));
  Placement& placement = progress.placements.back();

  Host& host = files.host();
  if (item.mode == UploadMode::kMove)
    placement.linked = Check(host.MoveByLink(item.source, destination, source));
  // A built-in copy that flushed the copy and its name spares the
  // placing those flushes.
  const auto lookAtArrival = [&](bool placedOnDisk,
                                 const std::optional<FileStatus>& told = std::nullopt) {
    return options.placeholder
               ? LookAtArrival(files, destination, placement, options, placedOnDisk)
               : LookAtArrivalWithoutOpening(files, destination, placement, told);
  };
  // Nothing, or not all, arrived: the interpreter's reason says whose the
  // fault is; without one it cannot be told.
  auto refuseAsNotArrived = [&](const CommandReport& report) {
    // An empty file is no upload, and DOS's COPY leaves a read-only one
    // whose deletion fails.
    if (placement.placed.inode != 0) files.Delete(destination);
    Refuse({std::string(kNotArrived)}, report.sourceAtFault ? Blame::kThisFile : Blame::kSetUp,
           diagnostics::NotArrived(config.database.FileDirectory(), report.reason));
  };
  if (placement.linked) {
    const std::uint32_t arrived = lookAtArrival(false);
    if (arrived == 0) refuseAsNotArrived({});
    return static_cast<std::int32_t>(arrived);
  }
  // The source is held open across the copy, outside the board's files,
  // so that what the copy read is judged on the very file, whatever
  // becomes of its name.
  HeldSource held(host, item.source, source, config, heldSource);
  const CommandReport report = held.Copy(command);
  // A name another program took meanwhile holds its file, not the copy.
  const std::uint32_t arrived =
      report.nameTaken ? 0 : lookAtArrival(report.placedOnDisk, report.placed);
  const FileStatus after = held.Now();
  held.Close();

  const bool changed = after.size != held.before().size ||
                       after.modifiedNanoseconds != held.before().modifiedNanoseconds;
  // Whole: every byte of a file that did not change while it was read.
  if (arrived > 0 && !changed && arrived == held.before().size)
    return static_cast<std::int32_t>(arrived);
  // Not whole. The copy goes only while the source's name still holds the
  // held file with every byte that arrived; else it may be the only copy.
  auto now = host.Identify(item.source);
  const bool nameHolds = now && now->SameFileAs(held.before()) && after.size >= arrived;
  if (arrived > 0 && !nameHolds) {
    progress.placements.pop_back();
    Refuse({std::string(kNotArrived)}, Blame::kThisFile,
           diagnostics::LeftUncatalogued(item.source, arrived, held.before().size,
                                         host.HostPathOf(destination)));
  }
  if (arrived == 0) refuseAsNotArrived(report);
  if (changed)
    Refuse({std::string(kNotArrived)}, Blame::kThisFile,
           diagnostics::ChangedWhileCopied(item.source, arrived, after.size));
  Refuse({std::string(kNotArrived)}, Blame::kThisFile,
         diagnostics::CopiedInPart(item.source, arrived, held.before().size));
}

void TakeBack(BoardFiles& files, const Placement& placement) {
  // The file that was there before is still there, untouched.
  if (placement.former && placement.former->SameFileAs(placement.placed)) return;
  Host& host = files.host();
  const bool removed = static_cast<bool>(host.RemovePlaced(placement.destination, placement.placed));
  if (removed && placement.linked)
    (void)host.RestoreAttributes(placement.source, placement.placed,
                                 placement.sourceAtProbe.attributes);
  if (placement.former) (void)host.RestoreEmpty(placement.destination, *placement.former);
  (void)host.FlushDirectory(placement.destination);
}

void TakeBackPlacements(BoardFiles& files, UploadProgress& progress, std::size_t from) {
  if (progress.MayTakeBack())
    for (std::size_t i = from; i < progress.placements.size(); ++i)
      TakeBack(files, progress.placements[i]);
  progress.placements.resize(std::min(from, progress.placements.size()));
}

void DeleteSource(BoardFiles& files, std::string_view source, const FileStatus& found) {
  Check(files.host().DeleteIfStill(source, found));
  files.FlushDirectoryOf(source);
}

}  // namespace quillet
