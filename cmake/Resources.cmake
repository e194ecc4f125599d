# Windows resources (.rc files) compiled by our resource compiler w32rc (platform/rescomp) into a
# C++ source that holds the module's resource table, the exported symbol w32_resource_table that
# FindResourceW and its companions read.
#
# w32_add_resources(TARGET rcfile [INCLUDE_DIRS dir...])
#   Compiles rcfile into TARGET. Edits of the .rc, of the headers it includes and of the files it
#   names rebuild it. An executable TARGET exports the table symbol so that it can be found.
#
# w32_add_resource_module(NAME rcfile [OUTPUT_NAME file] [INCLUDE_DIRS dir...])
#   A resource-only module: a shared library holding nothing but the table, named lib<NAME>.so,
#   or exactly OUTPUT_NAME when given (for example "model.UI").

function(_w32_compile_resources rcfile outvar)
  cmake_parse_arguments(R "" "STEM" "INCLUDE_DIRS" ${ARGN})
  get_filename_component(rc "${rcfile}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${R_STEM}.res.cpp")
  set(includes "")
  foreach(dir IN LISTS R_INCLUDE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND includes -I "${dir}")
  endforeach()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND w32rc ${includes} -o "${out}" -d "${out}.d" "${rc}"
    MAIN_DEPENDENCY "${rc}"
    DEPENDS w32rc
    DEPFILE "${out}.d"
    COMMENT "Compiling resources ${rcfile}"
    VERBATIM)
  set(${outvar} "${out}" PARENT_SCOPE)
endfunction()

function(w32_add_resources TARGET rcfile)
  cmake_parse_arguments(R "" "" "INCLUDE_DIRS" ${ARGN})
  _w32_compile_resources("${rcfile}" out STEM "${TARGET}" INCLUDE_DIRS ${R_INCLUDE_DIRS})
  target_sources(${TARGET} PRIVATE "${out}")
  get_target_property(type ${TARGET} TYPE)
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
    # Nothing would pull the table out of an archive into the final module.
    message(FATAL_ERROR "w32_add_resources: ${TARGET} must be an executable or a shared library")
  endif()
  if(type STREQUAL "EXECUTABLE")
    # Only the table is exported, so that the program's own symbols do not take the place of
    # the same symbols in the libraries it loads.
    target_link_options(${TARGET} PRIVATE "LINKER:--export-dynamic-symbol=w32_resource_table")
  endif()
endfunction()

function(w32_add_resource_module NAME rcfile)
  cmake_parse_arguments(R "" "OUTPUT_NAME" "INCLUDE_DIRS" ${ARGN})
  _w32_compile_resources("${rcfile}" out STEM "${NAME}" INCLUDE_DIRS ${R_INCLUDE_DIRS})
  add_library(${NAME} MODULE "${out}")
  target_link_options(${NAME} PRIVATE "LINKER:--as-needed")
  if(R_OUTPUT_NAME)
    set_target_properties(${NAME} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME "${R_OUTPUT_NAME}")
  endif()
endfunction()
