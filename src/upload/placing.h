// Placing the file in the database's file directory, and taking it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/interpreter_quoting.h"
#include "support/record_file.h"
#include "upload/configuration.h"
#include "upload/progress.h"
#include "upload/upload_item.h"

namespace quillet {

// The longest command tail the interpreter takes, whichever interpreter
// runs it.
inline constexpr std::size_t kLongestCommand = kLongestCommandTail;

// Returns the file's name behind the last backslash, trimmed. Raises 64
// when that is not a plain 8.3 DOS name, which the catalogue could not
// hold and the board could not open.
std::string BaseNameOf(std::string_view sourcePath);

struct PlaceOptions {
  // Flush the placed file and its directory here; false where the caller
  // flushes its volume once, for a batch, before it writes to the board.
  bool flushEach = true;
  // Probe the destination by opening it, which leaves the empty
  // placeholder that the copy replaces; false where the destination is
  // only looked at, for a batch under the lock, and the copy makes it.
  bool placeholder = true;
};

// Refuses a file that is already in the database's file directory, then
// puts the item's source (found by its probe as `source`) there under its
// base name: in move mode by a link where the host can, else with one COPY
// through the command interpreter (a name that holds what cmd.exe reads as
// syntax goes in double quotes: see CopyCommand). Makes sure the whole
// file arrived, and puts it and its directory on disk. Records in `progress` what it placed
// as it goes. Returns the placed file's length.
//
// Refuses with "already exists" or "Destination directory does not
// exist." (nothing arrived, or not all of it); raises the file layer's
// errors, 1 for a command longer than kLongestCommand (quotes included),
// and 5 or 7 when the interpreter cannot start. A name the interpreter
// cannot be given safely is refused as not arrived, with the host's reason.
// `heldSource`, where given, is the source as the caller holds it open
// (OpenToWatch) since it was found as `source`: the copy reads that very
// file, and it stays open; else the source is opened here.
std::int32_t PlaceFile(BoardFiles& files, const Configuration& config, const UploadItem& item,
                       const FileStatus& source, UploadProgress& progress,
                       const PlaceOptions& options = {}, FileId heldSource = -1);

// Removes what PlaceFile put in the file directory, so that the same
// upload can be tried again: only the very file it placed, an empty file
// that was there before put back as it was, a linked source given its
// mode back. Best effort: a step that fails leaves the rest as it is.
void TakeBack(BoardFiles& files, const Placement& placement);

// Takes back the placements from `from` on, where the run may (a held
// lock, nothing catalogued yet), and forgets them.
void TakeBackPlacements(BoardFiles& files, UploadProgress& progress, std::size_t from = 0);

// Deletes the source of a move, the last write of an upload: only while
// its name still holds `found`, the file the upload found there (an
// uploader's own file renamed over it since is left as it is: 53).
void DeleteSource(BoardFiles& files, std::string_view source, const FileStatus& found);

}  // namespace quillet
