// The run of quillet-tic over the TICs its inbound directories hold:
// each checked, then catalogued through the upload's batch, or moved to
// the bad directory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "intake/board_duplicates.h"
#include "intake/scan_step.h"
#include "platform/host.h"
#include "support/record_file.h"
#include "tic/tic_areas.h"
#include "tic/tic_file.h"
#include "tic/tic_options.h"
#include "upload/configuration.h"
#include "upload/placing.h"

namespace quillet::tic_run {

// One TIC of an inbound directory, as the run found it.
struct Arrival {
  std::string ticName;   // "Z:\\ABC.TIC"
  std::string ticHost;   // for the sysop's eyes
  std::string directory; // "Z:\\"
  std::string badDirectory;
  std::int64_t modified = 0;
  Tic tic;
  std::string fileName;  // "Z:\\NAME", where the file was found
  // That file, open from its check to its placing: its length and CRC-32
  // are read through this descriptor and its copy or link is made from it,
  // so a file renamed over the name meanwhile is never what is catalogued.
  std::unique_ptr<WatchedSource> held;
  std::string baseName;  // its name in the file directory
  std::uint64_t size = 0;
  // The file directory holds its very bytes under baseName, in no entry
  // (a run stopped between placing and cataloguing): catalogued where it
  // lies, and the inbound's copy deleted after.
  bool adopt = false;
  std::string database;
  std::string shortDescription;
  std::string longDescription;
  std::string duplicate;  // what the board holds of it already, for --dupes
};

struct Tally {
  int added = 0, skipped = 0, failed = 0;
};

class TicRun {
 public:
  TicRun(Host& host, const TicOptions& options, const TicAreas& areas, std::int64_t nowNanoseconds)
      : host_(host), files_(host), options_(options), areas_(areas), now_(nowNanoseconds) {
    host_.FlushEachPlacement(false);
  }

  // Checks and catalogues `arrivals`, oldest first; returns the exit code.
  int Run(std::vector<Arrival> arrivals);

 private:
  // The checks (verdict.cpp).
  // Whether the arrival passes every check; a bad one is moved aside, one
  // whose file is still on its way is left.
  bool Check(Arrival& a);
  // The checks of a TIC whose file is not there: done before, still on
  // its way, or never to come. Returns false.
  bool Waiting(Arrival& a);
  // The checks of the file `found` that the TIC names.
  bool CheckFile(Arrival& a, const std::string& found);
  // Whether the database catalogues the file's bytes already, from an
  // earlier delivery: the TIC is done, and the inbound's copy deleted.
  bool DeliveredBefore(Arrival& a);
  // Whether --dupes lets the named file pass.
  bool PassesDupes(Arrival& a);

  // The names the file of `tic` may have in the file directory, found in
  // the inbound as `found`.
  std::vector<std::string> NamesFor(const Tic& tic, std::string_view found) const;

  // The name under which the database already catalogues the TIC's file,
  // its very bytes; empty when it does not.
  std::string AlreadyCatalogued(const Arrival& a);

  // The file names the entries of `database` hold, read once; nothing
  // where the catalogue cannot be read.
  const std::set<std::string>* CataloguedNames(const std::string& database);

  // Gives the arrival its name in the file directory.
  bool Name(Arrival& a, const std::string& found);

  // The cataloguing (tic_catalogue.cpp).
  // Catalogues the arrivals of `database` that passed their checks: says
  // them in a dry run, else scans them (a few at a time) and places them
  // in one batch.
  void Catalogue(const std::string& database, const std::vector<Arrival*>& arrivals);
  // Each accepted file's scanned copy, held until its placing is checked.
  using ScannedCopies = std::map<const Arrival*, std::unique_ptr<ScannedCopy>>;
  // Scans, under no lock and before the batch, the arrivals that --scan
  // asks for; returns those to place. A refused file makes its TIC bad, a
  // scan that failed fails it and leaves both where they are.
  std::vector<Arrival*> Scanned(const Configuration& config, const std::vector<Arrival*>& arrivals,
                                ScannedCopies& copies);
  // Places `passed` under the lock and catalogues them as one batch; then
  // deletes the TICs whose files it catalogued.
  void Place(const Configuration& config, const std::vector<Arrival*>& passed,
             const ScannedCopies& copies);
  // Says each file `placed` that the batch catalogued from number `first`
  // on, and deletes its TIC (and an adopted file's inbound copy), except
  // where the move left its source (`stays`).
  void Delivered(const std::vector<Arrival*>& placed, std::int32_t first,
                 const std::set<std::string>& stays);

  // Refuses, blamed on the file, a placed copy that is not the held file's
  // bytes: an interpreter that COMSPEC names, or a host that copies by the
  // name, reads what the name holds by then. A link of the held file itself
  // is those bytes.
  void HoldsWhatWasChecked(const WatchedSource& held, std::uint64_t size, const std::string& placed);

  // The lines (tic_tosser.cpp).
  static std::string DuplicateNote(const std::string& duplicate);

  void Replaces(const Arrival& a);

  void Skip(const Arrival& a, const std::string& why);

  void Fail(const Arrival& a, const std::string& why);

  // The bad directory (quarantine.cpp).
  // Moves the TIC and its file, where it came, to the bad directory,
  // beside a .reason text; returns false, for Check. Nothing is deleted:
  // what cannot be moved stays where it is.
  bool Bad(Arrival& a, const std::string& why);

  Host& host_;
  BoardFiles files_;
  const TicOptions& options_;
  const TicAreas& areas_;
  std::int64_t now_;
  Configuration base_;
  std::map<std::string, Configuration> configs_;
  std::map<std::string, std::set<std::string>> taken_;
  std::map<std::string, std::optional<std::set<std::string>>> catalogued_;
  std::set<std::string> claimed_;  // the inbound files of TICs that passed
  std::optional<BoardDuplicates> duplicates_;
  std::optional<Scanner> scanner_;
  Tally tally_;
};

}  // namespace quillet::tic_run
