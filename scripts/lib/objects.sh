# shellcheck shell=bash
# Removing machine roots together with their object folders; sourced by scripts/run-test and
# scripts/demo.
#
# A machine root's named objects do not live in it but in an object folder that its first process
# made in a parent folder: the one W32_OBJECTS_PARENT names, else /dev/shm, else the temporary
# folder (platform/win32/src/object_folder.h). The folder is recorded in the root as the link
# "objects", and its name starts with "w32-" and the naming hash of the root's path, which finds it
# also when the record is gone. Removing a root without it leaves the folder behind for good.

# The naming hash of a machine root's path, as 16 hex digits (w32::NameHash,
# platform/win32/src/internal.h: FNV-1a from this system's own basis).
w32_name_hash() {
  local LC_ALL=C s=$1 h=1469598103934665603 i c
  for ((i = 0; i < ${#s}; i++)); do
    printf -v c '%d' "'${s:i:1}"
    h=$(( (h ^ (c & 255)) * 1099511628211 ))
  done
  printf '%016x' "$h"
}

# The parent folders in which the processes started from here make object folders, one a line:
# W32_OBJECTS_PARENT when set, and the shared-memory folder (else the temporary folder).
w32_object_parents() {
  if [ -n "${W32_OBJECTS_PARENT:-}" ]; then printf '%s\n' "$W32_OBJECTS_PARENT"; fi
  if [ -d /dev/shm ]; then echo /dev/shm; else printf '%s\n' "${TMPDIR:-/tmp}"; fi
}

# w32_remove_roots PARENT... -- FOLDER...
# Removes each FOLDER with the object folders of the machine roots in it: those recorded in a root
# at any depth, and those named after a FOLDER itself (a machine root whose record was lost). Only
# a folder directly in one of the PARENTs whose name starts with "w32-" is removed that way.
# Prints what is left afterwards, one a line: a FOLDER, or an object folder of its roots, that a
# process still running made again or kept; returns 1 then.
w32_remove_roots() {
  local parents=() folders=() objects=() left=() record target parent folder entry prefix
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    parents+=("${1%/}")
    shift
  done
  if [ $# -gt 0 ]; then shift; fi
  folders=("$@")
  for folder in "${folders[@]}"; do
    while IFS= read -r -d '' record; do
      target=$(readlink "$record") || continue
      for parent in "${parents[@]}"; do
        if [ "${target%/*}" = "$parent" ] && [[ ${target##*/} == w32-* ]]; then objects+=("$target"); fi
      done
    done < <(find "$folder" -name objects -type l -print0 2>/dev/null)
  done
  for folder in "${folders[@]}"; do
    prefix=w32-$(w32_name_hash "${folder%/}")-
    for parent in "${parents[@]}"; do
      for entry in "$parent/$prefix"*; do
        if [ -e "$entry" ] || [ -L "$entry" ]; then objects+=("$entry"); fi
      done
    done
  done
  if [ ${#objects[@]} -gt 0 ]; then rm -rf "${objects[@]}" 2>/dev/null || true; fi
  rm -rf "${folders[@]}" 2>/dev/null || true

  for folder in "${folders[@]}"; do
    if [ -e "$folder" ] || [ -L "$folder" ]; then left+=("$folder"); fi
    prefix=w32-$(w32_name_hash "${folder%/}")-
    for parent in "${parents[@]}"; do
      for entry in "$parent/$prefix"*; do
        if [ -e "$entry" ] || [ -L "$entry" ]; then left+=("$entry"); fi
      done
    done
  done
  for entry in "${objects[@]}"; do
    if [ -e "$entry" ] || [ -L "$entry" ]; then left+=("$entry"); fi
  done
  if [ ${#left[@]} -eq 0 ]; then return 0; fi
  printf '%s\n' "${left[@]}" | sort -u
  return 1
}
