#include "JobTestChild.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // No test may need a display; the programs they start inherit this too.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Started again as a second process of a test.
    int childExit = 0;
    if (jobtest::RunChild(argc, argv, childExit)) {
        return childExit;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
