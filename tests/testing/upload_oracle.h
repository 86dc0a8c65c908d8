// What an upload may leave behind when it is cut short at any point: a
// failure of any host operation, a crash, a kill. Tests of faults, crashes
// and concurrent runs check boards against it.
#pragma once

#include <string>
#include <vector>

#include "testing/test_board.h"

namespace quillet::testing {

// One upload of `source` (a host path relative to the board, "UP/GAME.ZIP")
// into the database `database` whose files lie in `fileDirectory`.
struct UploadShape {
  std::string source = "UP/GAME.ZIP";
  std::string fileDirectory = "FILES/GAMES";
  std::string database = "GAMES";
  std::string shortDescription;
  bool move = false;
  // What a run that could not clean up (a kill, a power cut, a take-back
  // that failed) may leave besides: its temporary copy (".quillet-*")
  // beside the destination, the empty placeholder, the whole copy
  // uncatalogued with the source still in place.
  bool allowTemporaryCopy = false;
  bool allowPlaceholder = false;
  bool allowUncataloguedCopy = false;

  // All three: what a kill or a power cut may leave.
  UploadShape Killed() const;

  std::string Destination() const;
  std::string StoreText() const;  // the long description and CR LF
};

// Returns what is wrong with `after`, given the board `before` the upload:
// an empty list when `after` is one of the states an interrupted upload may
// leave. A run that ended on its own leaves the board as it was but for an
// advanced counter and unreferenced text at the end of the store, or the
// upload complete and catalogued (the source of a move still there when its
// deletion failed). `complete` is set when the upload got as far as its
// entry.
std::vector<std::string> CheckInterruptedUpload(const Snapshot& before, const Snapshot& after,
                                                const UploadShape& upload,
                                                bool* complete = nullptr);

// Returns what is wrong with the catalogue of `database`: every complete
// entry.s description must lie at its offset with its length, and each
// sequence number must be at most the board's counter.
std::vector<std::string> CheckCatalogue(const Snapshot& board, const std::string& database);

}  // namespace quillet::testing
