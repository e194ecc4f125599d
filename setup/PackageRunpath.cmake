# Run by the driver package's making (cmake -P), with PACKAGE_DIR set to the package's folder of
# files: every ELF file in it gets the RUNPATH "$ORIGIN" alone. The package is copied into machine
# roots (the driver's folder, the system folder), where a folder of the build named in a RUNPATH
# would be searched for every library not beside the file, long after the build is gone; beside
# it, each finds its own, and the system's libraries in the system's folders.
file(GLOB files LIST_DIRECTORIES false "${PACKAGE_DIR}/*")
foreach(file IN LISTS files)
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    file(RPATH_SET FILE "${file}" NEW_RPATH "$ORIGIN")
  endif()
endforeach()
