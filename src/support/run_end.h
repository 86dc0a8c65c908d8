// The two ways a run ends early: a failure raised by an operation, and a
// refusal with one of the run's own messages.
//
// Both unwind to the end-of-run path of the run, which prints them and
// turns them into the exit code. A program that goes on past one file's
// failure (the import, the TIC run, the check) catches them where that
// file's work ends, and only to say so and take the next; nothing catches
// them to carry on with the same file.
#pragma once

#include <string>
#include <vector>

#include "platform/expected.h"
#include "support/call_site.h"

namespace quillet {

// A numbered error and the place in the program that called the failing
// operation.
struct RunFailure {
  int number;
  CallSite where;
  std::string detail;  // the host's words on it, for standard error
};

// Whom a refusal blames: this file (exit code 1), or the command line, the
// board's set-up or a cause the run cannot tell (exit code 2).
enum class Blame { kThisFile = 1, kSetUp = 2 };

// The run's own message, one or more lines, printed as the last output,
// and the line for standard error that says what to look at.
struct RunRefusal {
  std::vector<std::string> lines;
  Blame blame;
  std::string diagnostic;
};

[[noreturn]] void Raise(int number,
                        CallSite where = CallSite::current());
[[noreturn]] void Raise(const HostError& error, CallSite where = CallSite::current());
[[noreturn]] void Refuse(std::vector<std::string> lines, Blame blame, std::string diagnostic);

// Returns the value, or raises the host's error at the caller's place.
template <typename T>
T Check(Expected<T> result, CallSite where = CallSite::current()) {
  if (!result) Raise(result.error(), where);
  return std::move(*result);
}

inline void Check(Expected<void> result,
                  CallSite where = CallSite::current()) {
  if (!result) Raise(result.error(), where);
}

}  // namespace quillet
