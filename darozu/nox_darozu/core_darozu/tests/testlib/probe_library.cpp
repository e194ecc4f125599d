// A library for the tests that load libraries by path: one entry with a known answer.
extern "C" __attribute__((visibility("default"))) int nox_probe_answer(void) { return 42; }
