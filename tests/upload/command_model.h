// A model of one quillet run: what the run decides from its command tail
// and the board's files, stated again from the board's rules alone.
//
// The model reads the tail and the board as data and says what the run
// prints, how it ends and what it leaves in the board; it calls none of the
// program's parsing, name or lookup code, so that a test holding the
// program against it checks that code. Its board is a board as the test
// host sees it: the process's current directory is the board's root, which
// one mapped drive has as its root, no name climbs out of it, no link is in
// it, every file has one link and may be written, the locale is not UTF-8
// (descriptions are stored as typed) and no COMSPEC is set (the copy is the
// host's own).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "upload/run.h"

namespace quillet::model {

using Bytes = std::vector<std::uint8_t>;

// The files and directories below the board's root, by their host paths
// relative to it, components joined by '/' and spelled as on disk. Every
// directory that holds an entry is listed; the root itself is not.
struct BoardState {
  std::map<std::string, Bytes> files;
  std::set<std::string> directories;

  bool operator==(const BoardState&) const = default;
};

// Drive L's root, as a directory below the board's root ("" the root
// itself); unset, or naming no directory of the board, the drive does not
// exist.
struct DriveMap {
  std::array<std::optional<std::string>, 26> roots;
};

// What the board's clock reads during the run.
struct Clock {
  int year, month, day, hour, minute, second, hundredths;
};

// Where a failure report shows the place of the failure, which the model
// cannot know: its two groups of four hexadecimal digits.
inline constexpr std::string_view kAnyAddress = "????:????";

struct Prediction {
  std::string output;  // standard output, from the banner on
  Outcome outcome;
  BoardState after;
};

// Returns what the run of `commandTail` on `board` prints, how it ends and
// the board it leaves. Throws std::logic_error for a board outside what the
// model states (no drive has the board's root as its root).
Prediction Predict(std::string_view commandTail, const BoardState& board, const DriveMap& drives,
                   const Clock& clock);

}  // namespace quillet::model
