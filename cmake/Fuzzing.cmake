# libFuzzer targets of the readers, built with clang (which brings libFuzzer) beside the g++ build.
# A fuzzer compiles the sources of the libraries it exercises itself, with the fuzzer and sanitizer
# instrumentation, taking them from each library target's SOURCES, include folders and
# definitions, so that it follows the library as files join or leave it. Libraries it does not
# fuzz (libw32.so, POCO) are linked as the build made them.
#
# The fuzzers are not part of the default build, which compiles the libraries once: they form the
# target group `fuzzers`, which scripts/fuzz builds and runs. scripts/test builds them too, after
# the default build, and runs each once over its seeds (scripts/fuzz with FUZZ_TIME=0), so that a
# fuzzer that no longer compiles, links or starts fails it. The programs are made in
# <build>/fuzz/, and <build>/fuzzers.txt lists each fuzzer with its program and seed corpus.
#
# w32_fuzz_library(<target> [EXCLUDE <regex>])
#   Compiles the sources of a library (or of a program, with EXCLUDE naming the file that holds
#   its main) once for all fuzzers into an archive.
# w32_add_fuzzer(NAME <name> SOURCES <file>... LIBRARIES <target>... [LINK <item>...]
#                CORPUS <folder> [OPTIONS <libFuzzer option>...])
#   A fuzzer program from its own sources and the archives of LIBRARIES (in link order: a
#   library before those it uses), linked with LINK: targets (their built file) or flags.
#   OPTIONS are passed to every run (a -max_len that reaches the reader's limits, a -dict).

find_program(W32_FUZZ_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)

add_custom_target(fuzzers)
set(W32_FUZZ_FLAGS -std=c++20 -g -O1 -Wall -Wextra -fno-omit-frame-pointer
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
set(W32_FUZZ_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})

# Compiles sources into objects under dir, one rule each, with header dependencies from clang.
function(_w32_fuzz_compile outvar dir includes defines)
  set(includes "$<FILTER:$<REMOVE_DUPLICATES:${includes}>,INCLUDE,.>")
  set(defines "$<FILTER:$<REMOVE_DUPLICATES:${defines}>,INCLUDE,.>")
  set(objects "")
  foreach(source IN LISTS ARGN)
    get_filename_component(stem "${source}" NAME_WE)
    set(object "${dir}/${stem}.o")
    add_custom_command(
      OUTPUT "${object}"
      COMMAND ${W32_FUZZ_LAUNCHER} ${W32_FUZZ_CLANGXX} ${W32_FUZZ_FLAGS}
              "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
              "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
              -MD -MF "${object}.d" -c "${source}" -o "${object}"
      DEPENDS "${source}"
      DEPFILE "${object}.d"
      COMMENT "Compiling ${stem} for the fuzzers"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    list(APPEND objects "${object}")
  endforeach()
  set(${outvar} "${objects}" PARENT_SCOPE)
endfunction()

function(w32_fuzz_library target)
  cmake_parse_arguments(L "" "EXCLUDE" "" ${ARGN})
  get_property(done GLOBAL PROPERTY W32_FUZZ_ARCHIVE_${target})
  if(done)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(sourceDir ${target} SOURCE_DIR)
  set(files "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${sourceDir}")
    if(L_EXCLUDE AND source MATCHES "${L_EXCLUDE}")
      continue()
    endif()
    list(APPEND files "${source}")
  endforeach()
  set(dir "${CMAKE_BINARY_DIR}/fuzz/${target}.lib")
  _w32_fuzz_compile(objects "${dir}"
    "${sourceDir};$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>" "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>"
    ${files})
  set(archive "${dir}/lib${target}.a")
  add_custom_command(
    OUTPUT "${archive}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${archive}"
    COMMAND ${CMAKE_AR} qc "${archive}" ${objects}
    COMMAND ${CMAKE_RANLIB} "${archive}"
    DEPENDS ${objects}
    COMMENT "Archiving ${target} for the fuzzers"
    VERBATIM)
  add_custom_target(fuzz_${target} DEPENDS "${archive}")
  set_property(GLOBAL PROPERTY W32_FUZZ_ARCHIVE_${target} "${archive}")
endfunction()

function(w32_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBRARIES;LINK;OPTIONS" ${ARGN})
  set(dir "${CMAKE_BINARY_DIR}/fuzz")
  set(sources "")
  foreach(source IN LISTS F_SOURCES)
    get_filename_component(source "${source}" ABSOLUTE)
    list(APPEND sources "${source}")
  endforeach()
  # The fuzzer's own sources see what the libraries' sources see, their folders included.
  set(includes "")
  set(defines "")
  set(archives "")
  foreach(library IN LISTS F_LIBRARIES)
    w32_fuzz_library(${library})
    get_property(archive GLOBAL PROPERTY W32_FUZZ_ARCHIVE_${library})
    list(APPEND archives "${archive}")
    list(APPEND includes "$<TARGET_PROPERTY:${library},SOURCE_DIR>" "$<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>")
    list(APPEND defines "$<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>")
  endforeach()
  _w32_fuzz_compile(objects "${dir}/${F_NAME}.dir" "${includes}" "${defines}" ${sources})

  set(link "")
  set(linkDepends "")
  foreach(item IN LISTS F_LINK)
    if(TARGET ${item})
      list(APPEND link "$<TARGET_FILE:${item}>")
      get_target_property(type ${item} TYPE)
      if(type STREQUAL "SHARED_LIBRARY")
        list(APPEND link "-Wl,-rpath,$<TARGET_FILE_DIR:${item}>")
      endif()
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        list(APPEND linkDepends ${item})
      endif()
    else()
      list(APPEND link "${item}")
    endif()
  endforeach()
  set(program "${dir}/${F_NAME}")
  add_custom_command(
    OUTPUT "${program}"
    COMMAND ${W32_FUZZ_CLANGXX} -fsanitize=fuzzer,address,undefined ${objects} ${archives} ${link} -lpthread
            -o "${program}"
    DEPENDS ${objects} ${archives} ${linkDepends}
    COMMENT "Linking the fuzzer ${F_NAME}"
    VERBATIM)
  add_custom_target(${F_NAME} DEPENDS "${program}")
  foreach(library IN LISTS F_LIBRARIES)
    add_dependencies(${F_NAME} fuzz_${library})
  endforeach()
  add_dependencies(fuzzers ${F_NAME})

  get_filename_component(corpus "${F_CORPUS}" ABSOLUTE)
  list(JOIN F_OPTIONS " " options)
  set(line "${F_NAME}\t${program}\t${corpus}\t${options}")
  set_property(GLOBAL APPEND_STRING PROPERTY W32_FUZZ_MANIFEST "${line}\n")
endfunction()

# Called once every fuzzer is declared: the list that scripts/fuzz reads.
function(w32_write_fuzz_manifest)
  get_property(lines GLOBAL PROPERTY W32_FUZZ_MANIFEST)
  # The IPP decoder's fuzzer is built by ipp/CMakeLists.txt itself (and by default).
  if(TARGET ipp_read_fuzzer)
    add_dependencies(fuzzers ipp_read_fuzzer)
    string(APPEND lines "ipp_read_fuzzer\t${CMAKE_BINARY_DIR}/ipp/fuzz/ipp_read_fuzzer\t"
           "${CMAKE_SOURCE_DIR}/ipp/fuzz/corpus\t\n")
  endif()
  file(WRITE "${CMAKE_BINARY_DIR}/fuzzers.txt" "${lines}")
endfunction()
