// The tests' main: like the program's, it first serves isolated work when it was started to (a task's child
// is a fresh start of the binary on some systems), then runs the cases.
#include <gtest/gtest.h>

#include "IsolatedTasks.h"

int main(int argc, char** argv) {
    serveIsolatedTasksIfAsked();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
