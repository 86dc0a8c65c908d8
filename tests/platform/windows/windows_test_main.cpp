// The Windows host's test program; started again by a test, it is the
// second process that holds a file against the host, or a run that is
// interrupted.
#include <gtest/gtest.h>

#include "windows_test_support.h"

int main(int argc, char** argv) {
  if (const int held = quillet::windows::testing::RunHolderIfAsked(argc, argv); held >= 0)
    return held;
  if (const int code = quillet::windows::testing::RunInterruptedIfAsked(argc, argv); code >= 0)
    return code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
