// The built-in COPY of the Windows host, and what it shares with the move
// by link: temporary files beside the target, and their leftovers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/command_interpreter.h"

namespace quillet::windows {

struct PlacementOptions {
  // The run holds the board lock: temporary files that killed runs left in
  // the target's directory (".quillet-*.tmp") are removed first.
  bool sweepLeftovers = false;
  // Told the bytes copied so far, after each step.
  std::function<void(std::uint64_t copied, std::uint64_t total)> progress = {};
};

// Copies the file `source` names to `destination`, or into it when it is a
// directory (under the source's base name as typed). The bytes go to a
// temporary file beside the target, which gets the source's modification
// time and is flushed (FlushFileBuffers), then takes the target's name in
// one step (MoveFileExW, replacing, written through). A read-only target
// is not replaced. A failure removes the temporary file and leaves the
// target as it was. Returns the interpreter's message and, on a failure,
// its reason in the system's words.
CopyOutcome CopyFileAtomically(std::string_view source, std::string_view destination,
                               PlacementOptions options = {});

// Returns the name of a temporary file in `directory`, one for each
// attempt of this process.
std::wstring TemporaryName(const std::wstring& directory, int attempt);

// Removes every ".quillet-*.tmp" in `directory`. Only under the board
// lock, so that no run still at work owns one; process numbers mean
// nothing across the machines that share a board, so they are not looked
// at.
void SweepLeftovers(const std::wstring& directory);

}  // namespace quillet::windows
