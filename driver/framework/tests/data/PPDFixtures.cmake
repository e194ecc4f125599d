# PPD fixtures of the framework's tests, included by driver/framework/CMakeLists.txt after the
# test program is defined:
# - the fixture PPD with the extension module "fixture.UI" beside it, holding
#   "IDR_PPDEXTENSIONS" of type "PPD";
# - the real PPDs, from tests/support;
# - libcups, the PPD reader that the real-PPD tests compare with (test-only oracle).
find_package(Cups REQUIRED)
set(PPD_FIXTURE_DIR ${CMAKE_CURRENT_LIST_DIR})

# The fixture PPD, its included text and its extension module lie side by side in one folder of
# the build, as a PPD and its module do once installed.
set(PPD_FIXTURE_MODEL_DIR ${CMAKE_CURRENT_BINARY_DIR}/ppd-fixture)
foreach(file fixture.ppd fixture-include.ppd)
  configure_file(${PPD_FIXTURE_DIR}/${file} ${PPD_FIXTURE_MODEL_DIR}/${file} COPYONLY)
endforeach()
w32_add_resource_module(driver_framework_ppd_extensions ${PPD_FIXTURE_DIR}/FixtureExtensions.rc
  OUTPUT_NAME "fixture.UI")
set_target_properties(driver_framework_ppd_extensions PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PPD_FIXTURE_MODEL_DIR})
add_dependencies(driver_framework_tests driver_framework_ppd_extensions)
target_link_libraries(driver_framework_tests PRIVATE Cups::Cups)
# The extension module also serves as a library that is no OEM plug-in.
target_compile_definitions(driver_framework_tests PRIVATE
  PPD_FIXTURE_DIR="${PPD_FIXTURE_DIR}"
  PPD_FIXTURE_MODEL_DIR="${PPD_FIXTURE_MODEL_DIR}"
  PPD_FIXTURE_MODULE="$<TARGET_FILE:driver_framework_ppd_extensions>")

# The real PPDs (tests/support/PpdSample.h).
target_link_libraries(driver_framework_tests PRIVATE test_ppd_sample)

# The whole openprinting-ppds archive against libcups, as a test of its own: the PPDs come
# unpacked through a pipe and are read on all cores. PPD_CORPUS_EVERY=N reads every N-th PPD.
set(PPD_ARCHIVE_PROGRAM /usr/lib/cups/driver/openprinting-ppds)
if(EXISTS ${PPD_ARCHIVE_PROGRAM})
  target_compile_definitions(driver_framework_tests PRIVATE
    PPD_ARCHIVE_PROGRAM="${PPD_ARCHIVE_PROGRAM}"
    PPD_CORPUS_SCRIPT="${PPD_FIXTURE_DIR}/ppd_corpus.py")
  # Under the sanitizer the whole archive would take hours: every 20th PPD there.
  set(corpus_every 1)
  if(W32_SANITIZE)
    set(corpus_every 20)
  endif()
  add_test(NAME driver_framework_ppd_corpus
    COMMAND ${CMAKE_COMMAND} -E env PPD_CORPUS_EVERY=${corpus_every}
            ${W32_TEST_RUNNER} $<TARGET_FILE:driver_framework_tests> --gtest_filter=PPDCorpus.*)
  set_tests_properties(driver_framework_ppd_corpus PROPERTIES LABELS corpus TIMEOUT ${W32_TEST_TIMEOUT})
  if(W32_SANITIZE)
    set_property(TEST driver_framework_ppd_corpus APPEND PROPERTY ENVIRONMENT ${W32_SANITIZE_ENVIRONMENT})
    set_tests_properties(driver_framework_ppd_corpus PROPERTIES TIMEOUT ${W32_SANITIZE_TEST_TIMEOUT})
  endif()
endif()
