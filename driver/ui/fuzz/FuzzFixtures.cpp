// Where the build keeps the devmode fuzzer's fixtures.
#include "FuzzFixtures.h"

const char* DevmodeFuzzPpd() {
    return DEVMODE_FUZZ_PPD;
}

const char* DevmodeFuzzExtensions() {
    return DEVMODE_FUZZ_EXTENSIONS;
}
