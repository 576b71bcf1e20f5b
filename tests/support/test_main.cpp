// The entry of every test executable: GoogleTest's, with death tests in the thread-safe style.
//
// Most suites run the firmware on the simulated board, whose models, kernel and log keep host
// threads of their own. A death test in the default style forks the process as it stands, and a
// lock one of those threads held at that moment stays taken for ever in the child, which then
// hangs now and then. The thread-safe style starts the test afresh in a new process instead. The
// command line (--gtest_death_test_style) can still choose another.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
