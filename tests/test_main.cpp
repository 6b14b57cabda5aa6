// The main of the test programs: GoogleTest's own, except for the exit
// code of a run in which no test passed and none failed (every selected
// test skipped, or the filter selected none, as when the shared data are
// absent): 77, which CTest reports as skipped (SKIP_RETURN_CODE).  One
// CTest entry runs a whole test suite, so that a skip is told by what the
// run did as a whole, not by a skip message of one of its tests.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    if (GTEST_FLAG_GET(list_tests)) return failed;
    const ::testing::UnitTest &run = *::testing::UnitTest::GetInstance();
    if (failed == 0 && run.successful_test_count() == 0 && run.failed_test_count() == 0)
        return 77;
    return failed;
}
