# shellcheck shell=bash
# The runner's home folders as a test program sees them; sourced by scripts/run-test.
#
# Run by root, a test program runs in a mount namespace of its own where each home folder of its
# runner (its user's, from the user database, and $HOME when that is another folder) is covered by
# an overlay whose upper layer lies on a tmpfs of the run's own: the program reads the home as it
# is, and whatever it makes, changes or removes there lands on that layer, goes with the run, and
# is named afterwards, which fails the program. A home that cannot be covered so (a file system
# that an overlay cannot lie on) is left as it is.

# The runner's home folders, one a line: resolved, there, and not "/".
w32_homes() {
  local home seen=' '
  for home in "$(getent passwd "$(id -u)" | cut -d: -f6)" "${HOME:-}"; do
    if [ -z "$home" ] || ! home=$(realpath -e -- "$home" 2>/dev/null) || [ ! -d "$home" ] || [ "$home" = / ]; then
      continue
    fi
    [[ $seen == *" $home "* ]] && continue
    seen+="$home "
    printf '%s\n' "$home"
  done
}

# w32_home_left UPPER LOWER: what an overlay's upper layer UPPER holds of its own over the folder
# LOWER (reached through a descriptor, the folder itself being covered): one line each, "new",
# "changed" or "removed" and the path below the home. A folder that is in both is no change of its
# own: it was copied up for what was made in it.
w32_home_left() {
  local upper=$1 lower=$2 path kind
  while IFS= read -r -d '' path; do
    kind=$(stat -c %F -- "$upper/$path")
    if [ "$kind" = "character special file" ] && [ "$(stat -c '%t:%T' -- "$upper/$path")" = 0:0 ]; then
      echo "removed $path"
    elif [ ! -e "$lower/$path" ] && [ ! -L "$lower/$path" ]; then
      echo "new $path"
    elif [ "$kind" != directory ] || [ ! -d "$lower/$path" ] || [ -L "$lower/$path" ]; then
      echo "changed $path"
    fi
  done < <(cd "$upper" && find . -mindepth 1 -printf '%P\0' | sort -z)
}

# w32_kept_folders PATH: the folders that stay the host's own for what the program is given at
# PATH (resolved): a folder itself; for a file (the program), its build folder (the nearest folder
# above it that holds CMakeCache.txt) and the clone that build was made from, or else the file's
# folder. One a line.
w32_kept_folders() {
  local path=$1 folder cache source
  if [ ! -f "$path" ]; then
    printf '%s\n' "$path"
    return
  fi
  folder=${path%/*}
  while [ -n "$folder" ]; do
    cache=$folder/CMakeCache.txt
    if [ -f "$cache" ] && [ ! -L "$cache" ]; then
      printf '%s\n' "$folder"
      source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache" | head -n 1)
      [ -n "$source" ] && realpath -m -- "$source"
      return
    fi
    folder=${folder%/*}
  done
  printf '%s\n' "${path%/*}"
}

# w32_in_home_layers LAYER NAME KEPT... -- COMMAND...: in a mount namespace of its own, runs
# COMMAND (the program NAME) with the runner's home folders covered by overlays whose upper layers
# lie on a tmpfs mounted on the empty folder LAYER. What the program is given to work in, the KEPT
# folders and files (the program itself, its current folder, its machine root ...), stays the
# host's own where it lies in a home folder: that folder itself (for the program, its build and
# clone: w32_kept_folders) is bound back over the overlay, and a home folder that is itself one of
# them is not covered. Whatever else the home folder holds, the rest of the folder that holds the
# clone included, stays covered. Afterwards names on standard error what the program left in the
# home folders; its exit status, or 1 when it left something there and ended with 0.
w32_in_home_layers() {
  local layer=$1 name=$2 home rc i=0 fd left kept entry other
  local -a homes=() covered=() uppers=() fds=() keep=() entries=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    mapfile -t -O "${#keep[@]}" keep < <(w32_kept_folders "$(realpath -m -- "$1")")
    shift
  done
  shift
  mapfile -t homes < <(w32_homes)
  if [ "${#homes[@]}" -gt 0 ] && mount -t tmpfs -o mode=700 w32-home "$layer" 2>/dev/null; then
    for home in "${homes[@]}"; do
      i=$((i + 1))
      entries=()
      for kept in "${keep[@]}"; do
        case $kept in
          "$home") continue 2 ;;
          "$home"/*)
            # None for a folder that another kept folder holds (its bind brings it along), and
            # one for a folder kept twice.
            for other in "${keep[@]}"; do
              [[ $kept == "$other"/* ]] && continue 2
            done
            for entry in "${entries[@]}"; do
              [ "$entry" = "${kept#"$home"/}" ] && continue 2
            done
            entries+=("${kept#"$home"/}")
            ;;
        esac
      done
      mkdir -p "$layer/$i/upper" "$layer/$i/work" || continue
      if ! chown --reference="$home" "$layer/$i/upper" || ! chmod --reference="$home" "$layer/$i/upper"; then
        continue
      fi
      # The folder itself, for what it held before, once it is covered.
      exec {fd}<"$home" || continue
      if ! mount -t overlay w32-home -o "lowerdir=$home,upperdir=$layer/$i/upper,workdir=$layer/$i/work" "$home" \
        2>/dev/null; then
        exec {fd}<&-
        continue
      fi
      for entry in "${entries[@]}"; do
        # (Named as given: through the descriptor, never the covered home's path.)
        if [ -e "/proc/$$/fd/$fd/$entry" ] &&
          ! mount --no-canonicalize --rbind "/proc/$$/fd/$fd/$entry" "$home/$entry"; then
          umount -l "$home"
          exec {fd}<&-
          continue 2
        fi
      done
      covered+=("$home")
      uppers+=("$layer/$i/upper")
      fds+=("$fd")
    done
  fi
  (
    for fd in "${fds[@]}"; do exec {fd}<&-; done
    exec "$@"
  )
  rc=$?
  for i in "${!covered[@]}"; do
    left=$(w32_home_left "${uppers[i]}" "/proc/$$/fd/${fds[i]}")
    [ -n "$left" ] || continue
    {
      echo "run-test: $name left this in the home folder ${covered[i]} (in its own view of it, gone with it):"
      sed 's/^/  /' <<<"$left"
    } >&2
    [ "$rc" -eq 0 ] && rc=1
  done
  return "$rc"
}
