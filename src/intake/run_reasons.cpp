/*
 * Turns diagnostics, run failures and host errors into plain reasons: both kinds of error are
 * first worded by diagnostics::Failure, then pass through Reason.
 */
#include "intake/run_reasons.h"

#include "upload/diagnostics.h"

namespace quillet {

std::string Reason(std::string_view diagnostic) {
  return diagnostics::WithoutProgramName(diagnostic);
}

std::string FailureReason(const RunFailure& failure) {
  return Reason(diagnostics::Failure(failure.number, failure.detail, false));
}

std::string HostReason(const HostError& error) {
  return Reason(diagnostics::Failure(error.number, error.detail, false));
}

}  // namespace quillet
