/*
 * Checks the translation of host failure conditions into DOS error numbers, which depends on the
 * operation that failed, against a table of expected numbers. The second test guards the first,
 * which walks the table's rows and would pass silently over a condition that has none.
 */
#include "platform/error_condition.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "testing/condition_numbers.h"

namespace quillet {
namespace {

using testing::kConditionNumbers;
using testing::kOperations;

// The numbers of a row stand in the order of kOperations; the same index picks both.
TEST(ErrorCondition, EachConditionGivesItsNumberPerOperation) {
  for (const auto& row : kConditionNumbers)
    for (std::size_t i = 0; i < kOperations.size(); ++i)
      EXPECT_EQ(DosErrorOf(row.condition, kOperations[i]), row.numbers[i])
          << "condition " << static_cast<int>(row.condition) << " operation " << i;
}

TEST(ErrorCondition, TheTableHasEveryConditionOnce) {
  // Counting up to kOther relies on it being the last condition. A missing row gives 0 and a
  // repeated one 2, and either fails.
  for (int c = 0; c <= static_cast<int>(Condition::kOther); ++c) {
    int rows = 0;
    for (const auto& row : kConditionNumbers) rows += row.condition == static_cast<Condition>(c);
    EXPECT_EQ(rows, 1) << "condition " << c;
  }
}

}  // namespace
}  // namespace quillet
