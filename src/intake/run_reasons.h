// A refusal's or a failure's words as a run's lines give them, without
// the program's name.
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.h"
#include "support/run_end.h"

namespace quillet {

std::string Reason(std::string_view diagnostic);
std::string FailureReason(const RunFailure& failure);
std::string HostReason(const HostError& error);

// Runs `step`; returns the words of the refusal or the failure it raised,
// empty where it raised none.
template <typename Step>
std::string WhyNot(Step&& step) {
  try {
    step();
  } catch (const RunRefusal& refusal) {
    return Reason(refusal.diagnostic);
  } catch (const RunFailure& failure) {
    return FailureReason(failure);
  }
  return {};
}

}  // namespace quillet
