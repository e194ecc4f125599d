#include "tests/support/Child.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    // No test may need a display; the programs they start inherit this too.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Started again as a second process of a test (tests/support/Child.h), or the tests.
    return TestSupport::RunTests(argc, argv);
}
