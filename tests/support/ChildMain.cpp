// The main of a test program that serves as its own second process (tests/support/Child.h).
#include "tests/support/Child.h"

int main(int argc, char** argv) { return TestSupport::RunTests(argc, argv); }
