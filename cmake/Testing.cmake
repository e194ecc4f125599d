# add_w32_test(NAME <name> SOURCES ... LIBS ... [LABEL unit|peer|e2e] [NOMAIN])
# NOMAIN: the program brings its own main (for example to serve as its own child process).
# One GoogleTest program per folder. Each test case runs on a fresh private machine root
# (W32_ROOT), made and removed by the runner script; the program refuses to run without it
# (tests/support/RunnerCheck.cpp).
include(GoogleTest)

set(W32_TEST_RUNNER ${CMAKE_SOURCE_DIR}/scripts/run-test)

function(add_w32_test)
  cmake_parse_arguments(T "NOMAIN" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  # Run by hand on other settings than the runner's, the program refuses at once.
  target_sources(${T_NAME} PRIVATE $<TARGET_OBJECTS:test_runner_check>)
  if(NOT T_NOMAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  if(T_LABEL STREQUAL "unit")
    set(prefix ${W32_TEST_RUNNER})
  else()
    # peer and e2e tests run inside the private test network
    set(prefix ${CMAKE_SOURCE_DIR}/scripts/testnet ${W32_TEST_RUNNER})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${prefix} $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${W32_TEST_TIMEOUT})
  if(W32_SANITIZE)
    set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT ${W32_SANITIZE_ENVIRONMENT})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${W32_SANITIZE_TEST_TIMEOUT})
  endif()
endfunction()
