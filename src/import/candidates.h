// The files of an import: found under each PATH, named to the board
// through a drive of the import's own, and given their names in the file
// directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "intake/drives.h"
#include "platform/host.h"
#include "support/run_end.h"
#include "upload/configuration.h"

namespace quillet::importing {

// One file to import: its host directory, named to the board through a
// drive of the import's own when the file is used.
struct Candidate {
  std::string hostPath;       // for the sysop's eyes
  // The directory that holds it, shared by the files collected from it.
  std::shared_ptr<const std::string> hostDirectory;
  std::string name;           // its own name, as the file system spells it
  std::string dosName;        // "Y:\\GAME.ZIP", while its drive names its directory
  std::string baseName;       // the name it gets in the file directory
  std::uint64_t size = 0;
  std::string skipped;        // why it is not imported, when it is not
  std::string failed;         // why a directory's files could not be found at all
  // Its own name is no DOS name (a blank, "+", "=" ...): with --short-names
  // it is reached by a name the host gives it, else skipped.
  bool unspellable = false;
  bool aliasKnown = false;    // an interpreter that COMSPEC names knows that name too
};

// A directory or PATH that could not be listed: a failure of its own,
// which the summary and the exit code count.
Candidate Unlisted(std::string hostPath, const RunFailure& failure);

// A host name that DOS can take as one component: a backslash or a slash
// would make it a path to another file.
bool IsDosComponent(std::string_view name);

// The files of one PATH argument, which `mapped` names to the board, in
// name order; with `recursive` those of its subdirectories too. Without
// `measure` the files' lengths are left for their turn to tell. Raises
// when the PATH cannot be listed.
void Collect(Host& host, Drives& drives, const MappedPath& mapped, bool recursive, bool measure,
             std::vector<Candidate>& candidates);

// Gives each file its name in the file directory, or a reason to skip it.
// Two files of the import never get one name: the second is skipped, or
// with `shortNames` gets a short name, as does a file whose name the file
// directory holds with other bytes. `externalInterpreter`: COMSPEC names
// the interpreter that copies.
void NameCandidates(Host& host, Drives& drives, const Configuration& config, bool shortNames,
                    bool externalInterpreter, std::vector<Candidate>& candidates);

// Gives `c` its DOS name through the drive of its directory; false when
// every drive is held. With `hold` the drive stays until the drives are
// released. Raises what mapping a drive raises.
bool NameCandidate(Host& host, Drives& drives, Candidate& c, bool hold);

}  // namespace quillet::importing
