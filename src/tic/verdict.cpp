// The checks each TIC and its file pass before the file is catalogued.
#include "tic/verdict.h"

#include <tuple>

#include "tic/tic_tosser.h"

#include "describe/archive_description.h"
#include "describe/description_text.h"
#include "intake/run_reasons.h"
#include "intake/settle.h"
#include "intake/short_name.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "support/file_base.h"
#include "support/text_field.h"
#include "tic/file_reads.h"
#include "tic/tic_output.h"
#include "upload/catalogue.h"

namespace quillet::tic_run {

// An empty verdict means accepted. With no links listed every sender passes; a link without a
// password passes whatever password the TIC gives. Passwords are compared without regard to case.
std::string LinkVerdict(const TicAreas& areas, const Tic& tic) {
  if (areas.links.empty()) return {};
  const TicLink* link = areas.LinkOf(tic.from);
  if (!link) return "it is from " + (tic.from.empty() ? "no one" : tic.from) + ", no link of the areas file";
  if (!link->password.empty() && tic.password.empty())
    return "it gives no password, though the areas file gives " + link->address + " one";
  if (!link->password.empty() && !ascii::EqualsIgnoringCase(link->password, tic.password))
    return "its password is not that of " + link->address;
  return {};
}

std::string MeasuredVerdict(const Tic& tic, const Measured& measured) {
  if (tic.size && *tic.size != measured.size)
    return "its file is " + std::to_string(measured.size) + " bytes, not " + std::to_string(*tic.size);
  if (measured.crc != tic.crc) return "its file's CRC-32 does not match";
  // An empty file has CRC-32 0, so a TIC giving size 0 and CRC 0 gets through both tests above;
  // this one stops it.
  if (measured.size == 0) return "its file is empty";
  return {};
}

// Each text stands in for the other when one is missing: with desc only, both come from it; with
// ldesc only, the short text is the first of its lines.
std::pair<std::string, std::string> DescriptionsOf(const Tic& tic) {
  const std::string shortText = !tic.desc.empty() || tic.ldesc.empty() ? tic.desc : tic.ldesc.front();
  std::string longText;
  for (const std::string& line : tic.ldesc) longText += line + "\r\n";
  if (tic.ldesc.empty()) longText = tic.desc;
  const std::size_t width = FileEntry::kShortDescription.width;
  return {Compose(shortText, width).shortDescription, LongDescriptionOf(Compose(longText, width).longLines)};
}

// Bad moves the TIC aside, while Fail only counts and prints, so a read error here leaves the TIC
// for a later run. Waiting and CheckFile come last because they need a.database and its
// configuration.
bool TicRun::Check(Arrival& a) {
  const auto text = ReadWhole(host_, a.ticName, kMaxTicBytes);
  if (!text) {
    Fail(a, "cannot read it: " + HostReason(text.error()));
    return false;
  }
  TicReading reading = ReadTic(*text);
  if (!reading.tic) return Bad(a, reading.bad);
  a.tic = std::move(*reading.tic);
  const Tic& tic = a.tic;
  // The file, in any case, in the TIC's own directory.
  const auto entries = host_.ListDirectory(a.directory);
  if (!entries) {
    Fail(a, "cannot list its directory: " + HostReason(entries.error()));
    return false;
  }
  std::string found;
  // The first match in any case is kept until an exact one turns up: for ABC.ZIP, a listing of
  // abc.zip then ABC.ZIP gives ABC.ZIP.
  for (const DirectoryEntry& e : *entries)
    if (e.kind == EntryKind::kFile && ascii::EqualsIgnoringCase(e.name, tic.file) &&
        (found.empty() || e.name == tic.file))
      found = e.name;
  if (!found.empty()) a.fileName = InDirectory(a.directory, found);
  // Another TIC of this run has the file: this one goes aside alone.
  if (claimed_.contains(a.fileName)) {
    // Without a file name Bad has only the TIC to move; the file belongs to the earlier TIC.
    a.fileName.clear();
    return Bad(a, "another TIC names its file " + found);
  }
  const auto database = areas_.DatabaseOf(tic.area);
  if (!database) return Bad(a, "no database is mapped to the area " + tic.area);
  a.database = ascii::UpperCased(*database);
  const std::string noDatabase = WhyNot([&] {
    if (configs_.contains(a.database)) return;
    Configuration config = base_;
    FindDatabase(files_, a.database, config);
    // Stored only once FindDatabase has returned, so a lookup that throws leaves no half-filled
    // entry for the methods that read configs_ by this key.
    configs_[a.database] = config;
  });
  if (!noDatabase.empty()) {
    Fail(a, noDatabase);
    return false;
  }
  if (const std::string bad = LinkVerdict(areas_, tic); !bad.empty()) return Bad(a, bad);
  return found.empty() ? Waiting(a) : CheckFile(a, found);
}

bool TicRun::Waiting(Arrival& a) {
  // A run stopped between cataloguing the file and deleting its TIC.
  if (const auto name = AlreadyCatalogued(a); !name.empty()) {
    Skip(a, "already catalogued as " + name);
    if (!options_.dryRun)
      if (const auto deleted = host_.Delete(a.ticName); !deleted)
        Complain(host_, a.ticHost + " stays: " + HostReason(deleted.error()));
    return false;
  }
  // The wait is reckoned from the TIC's own modification time, as there is no file to date. A
  // skipped TIC stays in place for the next run.
  if (StillSettling(now_, a.modified, options_.settleSeconds)) {
    Skip(a, "its file " + a.tic.file + " has not arrived yet");
    return false;
  }
  return Bad(a, "its file " + a.tic.file + " has not arrived");
}

bool TicRun::CheckFile(Arrival& a, const std::string& found) {
  const Tic& tic = a.tic;
  // Opened once: every check from here on, and the placing, read this
  // very file, whatever becomes of its name.
  auto opened = host_.OpenToWatch(a.fileName);
  if (!opened) {
    Fail(a, "cannot read " + found + ": " + HostReason(opened.error()));
    return false;
  }
  a.held = std::make_unique<WatchedSource>(host_, *opened);
  const auto measured = Measure(host_, a.held->id());
  if (!measured) {
    Fail(a, "cannot read " + found + ": " + HostReason(measured.error()));
    return false;
  }
  if (const std::string bad = MeasuredVerdict(tic, *measured); !bad.empty()) return Bad(a, bad);
  a.size = measured->size;
  if (options_.testArchives)
    if (const ArchiveTest test = TestArchive(host_, a.fileName); !test.passed) return Bad(a, test.reason);
  // The order counts: a file already delivered must be recognised before Name finds its name
  // occupied and calls it bad, and PassesDupes needs the baseName that Name chose.
  if (DeliveredBefore(a) || !Name(a, found) || !PassesDupes(a)) return false;
  std::tie(a.shortDescription, a.longDescription) = DescriptionsOf(tic);
  // Claimed only after every check, so a file left behind by a failed TIC can still serve another
  // that names it.
  claimed_.insert(a.fileName);
  return true;
}

bool TicRun::DeliveredBefore(Arrival& a) {
  // Its very bytes catalogued already: a run stopped before the move's
  // source was deleted, or the same file sent again. The move is done.
  const auto name = AlreadyCatalogued(a);
  if (name.empty()) return false;
  Skip(a, "already catalogued as " + name);
  if (options_.dryRun) return true;
  a.held.reset();
  // The file goes before the TIC: if it cannot be deleted, the TIC stays beside it and the next
  // run can come back here; if only the TIC is left, Waiting can delete it.
  if (const auto deleted = host_.Delete(a.fileName); !deleted) {
    Complain(host_, host_.HostPathOf(a.fileName) + " stays: " + HostReason(deleted.error()));
    return true;
  }
  if (const auto deleted = host_.Delete(a.ticName); !deleted)
    Complain(host_, a.ticHost + " stays: " + HostReason(deleted.error()));
  return true;
}

// Name has already reserved baseName in taken_, so both refusals give it back for a later arrival.
// Under the other policies a duplicate passes and stays noted in a.duplicate.
bool TicRun::PassesDupes(Arrival& a) {
  if (!duplicates_) return true;
  const Configuration& config = configs_[a.database];
  try {
    a.duplicate = duplicates_->Of(host_, a.baseName, a.fileName, a.size,
                                  config.database.FileNamed(a.baseName));
  } catch (const RunFailure& failure) {
    taken_[a.database].erase(a.baseName);
    Fail(a, FailureReason(failure));
    return false;
  }
  if (!a.duplicate.empty() && options_.dupes == DupesPolicy::kSkip) {
    taken_[a.database].erase(a.baseName);
    return Bad(a, "duplicate of " + a.duplicate);
  }
  return true;
}

// readme.txt gives README.TXT alone. A name that does not fit 8.3 gives none without shortNames,
// else nine candidates, numbered 1 to 9, from the TIC's long name if it has one.
std::vector<std::string> TicRun::NamesFor(const Tic& tic, std::string_view found) const {
  const std::string upper = ascii::UpperCased(found);
  if (IsValidShortFileName(upper)) return {upper};
  std::vector<std::string> names;
  if (!options_.shortNames) return names;
  const std::string_view wanted = tic.longName.empty() ? found : std::string_view(tic.longName);
  for (int n = 1; n <= 9; ++n) names.push_back(ShortName(wanted, n));
  return names;
}

std::string TicRun::AlreadyCatalogued(const Arrival& a) {
  const Configuration& config = configs_[a.database];
  const auto* named = CataloguedNames(a.database);
  if (!named) return {};
  for (const std::string& name : NamesFor(a.tic, a.tic.file)) {
    if (!named->contains(name)) continue;
    const std::string there = config.database.FileNamed(name);
    const auto measured = Measure(host_, there);
    if (!measured || measured->crc != a.tic.crc || (a.tic.size && *a.tic.size != measured->size))
      continue;
    // What the inbound still holds is deleted only for the same bytes.
    if (a.held && !HoldsTheHeldBytes(host_, a.held->id(), a.size, there)) continue;
    return name;
  }
  return {};
}

// An empty optional in catalogued_ remembers a catalogue that could not be read, so it is not
// tried again.
const std::set<std::string>* TicRun::CataloguedNames(const std::string& database) {
  if (const auto known = catalogued_.find(database); known != catalogued_.end())
    return known->second ? &*known->second : nullptr;
  std::optional<std::set<std::string>>& names = catalogued_[database];
  try {
    // Made before the open, so a catalogue file that is not there counts as one with no entries,
    // not as unreadable.
    names.emplace();
    const auto catalogue =
        ReadOnlyFile::OpenIfThere(host_, configs_[database].paths.CatalogueOf(database));
    if (catalogue)
      ForEachEntryRecord(*catalogue, catalogue->status().size, [&](std::span<const std::uint8_t> record) {
        names->insert(TrimText(FieldView(record, FileEntry::kFileName)));
      });
  } catch (const RunFailure&) {
    names.reset();
    return nullptr;
  }
  return &*names;
}

// Takes the first candidate free both in this run and in the database's directory, or one whose
// file can be adopted. Reserving it in taken_ keeps two arrivals from getting one name before
// either is placed.
bool TicRun::Name(Arrival& a, const std::string& found) {
  const Configuration& config = configs_[a.database];
  std::set<std::string>& taken = taken_[a.database];
  const std::vector<std::string> names = NamesFor(a.tic, found);
  if (names.empty()) return Bad(a, found + " is not a DOS 8.3 name");
  for (const std::string& name : names) {
    if (taken.contains(name)) continue;
    const auto there = host_.Identify(config.database.FileNamed(name));
    // Only a missing file proves the name free; another error leaves that unknown, so the arrival
    // fails where it lies.
    if (!there && there.error().number != dos_error::kFileNotFound) {
      Fail(a, "cannot look at " + config.database.FileNamed(name) + ": " + HostReason(there.error()));
      return false;
    }
    // A file of 0 bytes does not block the name. One with bytes does, unless it is in no entry and
    // equals the held file; a catalogue that cannot be read counts as holding the name.
    if (there && there->size > 0) {
      const auto* named = CataloguedNames(a.database);
      if (!named || named->contains(name) ||
          !HoldsTheHeldBytes(host_, a.held->id(), a.size, config.database.FileNamed(name)))
        continue;
      a.adopt = true;
    }
    taken.insert(name);
    a.baseName = name;
    return true;
  }
  return Bad(a, config.database.FileNamed(names.front()) + " is already in the database");
}

}  // namespace quillet::tic_run
