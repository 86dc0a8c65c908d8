// The DOS error number that each host-independent condition must give, per
// operation: the one table that the shared table and both hosts' error maps
// are checked against, so that a condition gives the same number on every
// host.
#pragma once

#include <array>
#include <cstddef>

#include "platform/error_condition.h"

namespace quillet::testing {

inline constexpr std::array<Operation, 5> kOperations{
    Operation::kOpen, Operation::kReadWrite, Operation::kClose, Operation::kDelete,
    Operation::kStartProgram,
};

struct ConditionNumbers {
  Condition condition;
  // In the order of kOperations.
  std::array<int, 5> numbers;
};

// A full volume is 67 on an open (the entry does not fit) but 61 on a write;
// a missing name is 76 on an open (which creates it) but 53 on a delete.
inline constexpr ConditionNumbers kConditionNumbers[] = {
    // condition                 open rw close delete start
    {Condition::kMissing,          {76, 75, 75, 53, 5}},
    {Condition::kMissingDirectory, {76, 75, 75, 53, 5}},
    {Condition::kLinkLoop,         {76, 75, 75, 75, 5}},
    {Condition::kAccessRefused,    {75, 75, 75, 75, 5}},
    {Condition::kReadOnlyVolume,   {70, 70, 75, 75, 5}},
    {Condition::kNoRoom,           {67, 61, 61, 75, 5}},
    {Condition::kFileTooLarge,     {75, 61, 75, 75, 5}},
    {Condition::kTooManyOpenFiles, {67, 75, 75, 75, 5}},
    {Condition::kBadName,          {64, 75, 75, 75, 5}},
    {Condition::kIoError,          {57, 57, 57, 75, 5}},
    {Condition::kNoSuchDevice,     {68, 75, 75, 75, 5}},
    {Condition::kNotReady,         {71, 71, 71, 71, 5}},
    {Condition::kUnreadableMedium, {72, 72, 72, 72, 5}},
    {Condition::kInUse,            {70, 70, 70, 70, 5}},
    {Condition::kOutOfMemory,      {75, 75, 75, 75, 7}},
    {Condition::kOther,            {75, 75, 75, 75, 5}},
};

// Returns the number that `condition` must give during the operation at
// `index` of kOperations, or 0 for a condition the table lacks.
inline int ExpectedNumber(Condition condition, std::size_t index) {
  for (const ConditionNumbers& row : kConditionNumbers)
    if (row.condition == condition) return row.numbers[index];
  return 0;
}

}  // namespace quillet::testing
