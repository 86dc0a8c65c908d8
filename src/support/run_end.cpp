/*
 * Throws RunFailure or RunRefusal by value; neither derives from std::exception, so a handler for
 * that type does not catch them.
 */
#include "support/run_end.h"

namespace quillet {

void Raise(int number, CallSite where) { throw RunFailure{number, where, {}}; }

void Raise(const HostError& error, CallSite where) {
  throw RunFailure{error.number, where, error.detail};
}

void Refuse(std::vector<std::string> lines, Blame blame, std::string diagnostic) {
  throw RunRefusal{std::move(lines), blame, std::move(diagnostic)};
}

}  // namespace quillet
