# W32_SANITIZE: every target (programs, the shared libraries and the modules loaded with dlopen)
# compiled and linked with AddressSanitizer and UndefinedBehaviorSanitizer, for a run of the whole
# test suite under them:
#   BUILD_DIR=build-asan CMAKE_ARGS=-DW32_SANITIZE=ON scripts/test
# Each test gets the runtime options below (add_w32_test sets them): a report of either sanitizer
# ends the process with an error, leaks are reported at exit, and nothrow allocations that cannot
# be served answer null as they do without the sanitizer, since the code checks for that. The leak
# suppressions in tests/sanitizer/lsan.supp cover third-party libraries only. The comparisons of real
# PPDs with libcups read a tenth of the sample here. Time limits, the tests' own and ctest's, are
# scaled rather than loosened for every build.

# The ctest time-out of a test program in a normal build, in seconds.
set(W32_TEST_TIMEOUT 900)

option(W32_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(W32_SANITIZE)
  # Everything runs several times slower here, and a test program that starts many processes far
  # more (each process loads the whole instrumented runtime, under a full machine): the tests' own
  # bounds on waits (tests/support/TimeScale.h, W32_TEST_TIME_SCALE) and ctest's time-out of a test
  # program grow by this factor.
  set(W32_SANITIZE_TIME_SCALE 8)
  # The instrumentation makes g++ warn of uninitialised values that are not there (in
  # libstdc++'s <regex> and <functional>, for one); the normal build keeps that warning.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
  set(W32_SANITIZE_ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:check_initialization_order=1:strict_init_order=1"
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizer/lsan.supp:print_suppressions=0"
      # The tests that compare real PPDs with libcups would take over an hour here instead of a
      # minute: libcups grows its line buffer a kilobyte per realloc, and each realloc of a large
      # block under the sanitizer maps, copies and unmaps it. They read every 10th PPD.
      "PPD_SAMPLE_EVERY=10"
      "W32_TEST_TIME_SCALE=${W32_SANITIZE_TIME_SCALE}")
  math(EXPR W32_SANITIZE_TEST_TIMEOUT "${W32_TEST_TIMEOUT} * ${W32_SANITIZE_TIME_SCALE}")
endif()
