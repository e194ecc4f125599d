# shellcheck shell=bash
# Whether root needs to be told to trust the code of a build folder, and whether it may be;
# sourced by scripts/run-test, scripts/test and scripts/demo.
#
# Root loads and starts the code of a build by its own rule when the build and every folder on its
# way are root's and closed to other users' writes (a sticky folder such as /tmp on the way
# excepted): a clone that root made, in /tmp too, needs nothing. Any other build it uses only when
# W32_TRUSTED_CODE names its folder, and the judge trusts a folder named there only by a stricter
# rule (InTrustedFolder in platform/win32/src/trusted_code.cpp), which w32_trusted_folder_fault
# follows: the name is kept for the process's life, so a sticky folder on its way is no exception.
# A folder that the judge would refuse is never named, so that no program says so again and again;
# scripts/test and scripts/demo refuse such a clone at once instead.

# What to do about a build that root cannot trust.
W32_TRUST_ADVICE="Root runs the code of a clone of one's own only where no other user can write it or any \
folder on its way, a sticky folder such as /tmp included: clone it into a folder of your own, such as your \
home folder, and run it there"

# The name as it stands in a refusal line: control characters written as escapes.
w32_printable() {
  local LC_ALL=C text=$1 out='' c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    if [[ $c == [[:cntrl:]] ]]; then printf -v c '\\x%02x' "'$c"; fi
    out+=$c
  done
  printf '%s' "$out"
}

# w32_stat NAME: the owner and mode of NAME, not following a link, in W32_UID and W32_MODE (in
# decimal, with the type bits); status 1 when nothing is there.
w32_stat() {
  local state
  state=$(stat -c '%u %f' -- "$1" 2>/dev/null) && [ -n "$state" ] || return 1
  W32_UID=${state% *}
  W32_MODE=$((16#${state#* }))
}

# w32_folder_fault NAME UID MODE OWNER...: why NAME, as UID and MODE describe it, is no folder that
# the judge takes as closed: a folder of one of the OWNERs that no other user can write, a sticky
# one included. Prints the reason in the judge's words (status 1), nothing when it is fit.
w32_folder_fault() {
  local name=$1 uid=$2 mode=$3 shown owner mine=
  shift 3
  shown=$(w32_printable "$name")
  case $((mode & 0170000)) in
    $((0120000))) echo "$shown is a symbolic link"; return 1 ;;
    $((0040000))) ;;
    *) echo "$shown is not a folder"; return 1 ;;
  esac
  for owner in "$@"; do [ "$uid" = "$owner" ] && mine=1; done
  if [ -z "$mine" ]; then echo "the folder $shown belongs to user $uid"; return 1; fi
  if ((mode & 022)); then
    printf 'the folder %s is writable by other users (mode 0%03o)\n' "$shown" $((mode & 07777))
    return 1
  fi
}

# w32_closed_way FOLDER OWNER...: why "/" or a folder from it to FOLDER (resolved, there) is no
# closed folder of one of the OWNERs (w32_folder_fault); nothing when every one is.
w32_closed_way() {
  local folder=$1 path=/ part
  shift
  local -a parts=()
  IFS=/ read -r -a parts <<<"$folder"
  for part in "${parts[@]}"; do
    path=${path%/}/$part
    w32_stat "$path" || { echo "$(w32_printable "$path") is not there"; return 1; }
    w32_folder_fault "$path" "$W32_UID" "$W32_MODE" "$@" || return 1
  done
}

# w32_resolve_kept NAME: NAME resolved from "/" as the judge resolves a name kept for later (a link
# is followed only when it is root's and stands in a folder of root's that no other user can write,
# a sticky one included), into W32_RESOLVED. Status 0 for a folder; 1 with the reason on standard
# output; 2 when a component is not there, W32_RESOLVED then being that component's name with the
# rest of NAME after it.
w32_resolve_kept() {
  local name=$1 part sofar uid mode parent target i end links=0
  local -a pending=() names=() parts=()
  W32_RESOLVED=
  if [ "${name:0:1}" != / ]; then
    echo "$(w32_printable "$name") is not an absolute name"
    return 1
  fi
  _w32_push() { # the components of $1 onto pending, the first last
    local j
    IFS=/ read -r -a parts <<<"$1"
    for ((j = ${#parts[@]} - 1; j >= 0; j--)); do [ -n "${parts[j]}" ] && pending+=("${parts[j]}"); done
  }
  _w32_joined() { # the first $1 names reached, as a path, into $2
    local path='' j
    for ((j = 0; j < $1; j++)); do path+=/${names[j]}; done
    printf -v "$2" '%s' "${path:-/}"
  }
  _w32_push "$name"
  while ((${#pending[@]})); do
    part=${pending[-1]}
    unset 'pending[-1]'
    [ "$part" = . ] && continue
    if [ "$part" = .. ]; then
      if ((${#names[@]})); then unset 'names[-1]'; fi
      continue
    fi
    names+=("$part")
    _w32_joined ${#names[@]} sofar
    end=1
    for ((i = 0; i < ${#pending[@]}; i++)); do [ "${pending[i]}" != . ] && end=; done
    if ! w32_stat "$sofar"; then
      W32_RESOLVED=$sofar
      for ((i = ${#pending[@]} - 1; i >= 0; i--)); do W32_RESOLVED+=/${pending[i]}; done
      return 2
    fi
    uid=$W32_UID mode=$W32_MODE
    if (((mode & 0170000) == 0120000)); then
      if [ "$uid" != 0 ]; then
        echo "the link $(w32_printable "$sofar") belongs to user $uid"
        return 1
      fi
      _w32_joined $((${#names[@]} - 1)) parent
      w32_stat "$parent" && w32_folder_fault "$parent" "$W32_UID" "$W32_MODE" 0 || return 1
      if ((++links > 40)); then
        echo "$(w32_printable "$sofar") leads through too many links"
        return 1
      fi
      if ! target=$(readlink -- "$sofar") || [ -z "$target" ]; then
        echo "$(w32_printable "$sofar") cannot be read as a link"
        return 1
      fi
      unset 'names[-1]'
      if [ "${target:0:1}" = / ]; then names=(); fi
      _w32_push "$target"
      continue
    fi
    if [ -z "$end" ] && (((mode & 0170000) != 0040000)); then
      echo "$(w32_printable "$sofar") is not a folder"
      return 1
    fi
  done
  _w32_joined ${#names[@]} W32_RESOLVED
  w32_stat "$W32_RESOLVED" || return 2
  if (((W32_MODE & 0170000) != 0040000)); then
    echo "$(w32_printable "$W32_RESOLVED") is not a folder"
    return 1
  fi
}

# The mode that root's umask leaves a folder that it makes.
w32_made_mode() { echo $((0777 & ~8#$(umask))); }

# w32_trusted_folder_fault FOLDER [--made]: why the judge, in a process of root's, refuses FOLDER
# named in W32_TRUSTED_CODE; prints the reason (status 1), nothing when it trusts it. FOLDER is
# resolved as w32_resolve_kept does; then it and every folder on its way must be root's or one
# user's (FOLDER's owner, or for a folder of root's the owner of the nearest folder above it that
# is not root's) and closed to every other user's writes, a sticky folder not excepted. With
# --made, what is missing of FOLDER is taken as root would make it (root's, with the mode that its
# umask leaves) instead of being refused as not there.
w32_trusted_folder_fault() {
  local folder=$1 made=${2:-} status there up owner=0
  local -a missing=()
  w32_resolve_kept "$folder"
  status=$?
  [ "$status" = 1 ] && return 1
  there=$W32_RESOLVED
  if [ "$status" = 2 ]; then
    if [ "$made" != --made ] || [[ /$W32_RESOLVED/ == */../* ]]; then
      echo "$(w32_printable "$W32_RESOLVED") is not there"
      return 1
    fi
    while ! w32_stat "$there"; do
      missing=("${there##*/}" "${missing[@]}")
      there=${there%/*}
      there=${there:-/}
    done
  fi
  if [ "${#missing[@]}" -eq 0 ] && [ "$there" = / ]; then
    echo "the folder / is the top of every user's files"
    return 1
  fi
  # Whose tree it lies in: the folder's owner, or for a folder of root's (one that root makes is
  # root's) the owner of the nearest folder above it that is not root's.
  up=$there
  if [ "${#missing[@]}" -eq 0 ]; then
    w32_stat "$there" && owner=$W32_UID
    up=${there%/*}
    up=${up:-/}
  fi
  while [ "$owner" = 0 ] && w32_stat "$up"; do
    owner=$W32_UID
    [ "$up" = / ] && break
    up=${up%/*}
    up=${up:-/}
  done
  w32_closed_way "$there" 0 "$owner" || return 1
  if [ "${#missing[@]}" -gt 0 ] && (($(w32_made_mode) & 022)); then
    printf 'the folder %s is writable by other users (mode 0%03o)\n' \
      "$(w32_printable "${there%/}/${missing[0]}")" "$(w32_made_mode)"
    return 1
  fi
}

# w32_roots_own FOLDER [CODE_OWNER]: whether root uses the code in FOLDER (resolved; what is missing
# of it root makes) by its own rule, with nothing named: FOLDER and every folder on its way are
# root's and closed to other users' writes, a sticky one excepted, and the code is root's too
# (CODE_OWNER, 0 when not given).
w32_roots_own() {
  local folder=$1 path=/ part
  local -a parts=()
  [ "${2:-0}" = 0 ] || return 1
  IFS=/ read -r -a parts <<<"$folder"
  for part in "${parts[@]}"; do
    path=${path%/}/$part
    if ! w32_stat "$path"; then
      ! (($(w32_made_mode) & 022))
      return
    fi
    [ "$W32_UID" = 0 ] && (((W32_MODE & 0170000) == 0040000)) || return 1
    if ((W32_MODE & 022)) && ! ((W32_MODE & 01000)); then return 1; fi
  done
}

# w32_build_trust BUILD [CODE_OWNER]: how root is to use the code of the build folder BUILD (there,
# or to be made by root), whose code is CODE_OWNER's (root's when not given). A process of any
# other user needs nothing, its build being its own. Sets W32_TRUST_NAME to the folder to name in
# W32_TRUSTED_CODE ("" when root needs none); when root needs one that the judge would refuse, sets
# W32_TRUST_REFUSAL to the one line that says so and what to do, in the judge's form (status 1).
# shellcheck disable=SC2034 # the results, for the scripts that source this
w32_build_trust() {
  local build reason
  W32_TRUST_NAME=
  W32_TRUST_REFUSAL=
  [ "$(id -u)" = 0 ] || return 0
  build=$(realpath -m -- "$1") || return 0
  w32_roots_own "$build" "${2:-0}" && return 0
  if reason=$(w32_trusted_folder_fault "$build" --made); then
    W32_TRUST_NAME=$build
    return 0
  fi
  W32_TRUST_REFUSAL="w32: the build folder $(w32_printable "$build") is refused: $reason. $W32_TRUST_ADVICE."
  return 1
}
