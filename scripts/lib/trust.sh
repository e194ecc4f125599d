# shellcheck shell=bash
# Whether root needs to be told to trust the code of a build folder, and whether it may be;
# sourced by scripts/run-test, scripts/test, scripts/demo and scripts/soak.
#
# The library's own judge answers (w32judge, platform/judgetool): root loads and starts the code of
# a build by its own rule when the build and every folder on its way are root's and closed to other
# users' writes (a sticky folder such as /tmp on the way excepted): a clone that root made, in /tmp
# too, needs nothing. Any other build it uses only when W32_TRUSTED_CODE names its folder, and the
# judge trusts a folder named there only by a stricter rule: the name is kept for the process's
# life, so a sticky folder on its way is no exception. A folder that the judge would refuse is never
# named, so that no program says so again and again; scripts/test and scripts/demo refuse such a
# clone at once instead.
#
# The judge is asked before anything of the clone is built, so it is compiled here from the clone's
# own sources, which need nothing but the standard library, into a folder of root's own that
# no other user can enter, and removed with it. scripts/test compiles it once for its whole run and
# hands it to every scripts/run-test in W32_BUILD_JUDGE. Only root is judged: a process of any other
# user runs its own build as it is.

# What the judge is compiled from, in the clone.
W32_JUDGE_SOURCES=(platform/win32/src/judge.cpp platform/win32/src/trusted_folder.cpp platform/judgetool/main.cpp)
W32_JUDGE_INCLUDES=(platform/win32/include platform/win32/src)

W32_JUDGE=
W32_JUDGE_DIR=

# w32_judge_start [FOLDER]: for root, W32_JUDGE set to the judge: the one that W32_BUILD_JUDGE names
# when it lies in a folder of root's that only root may enter (as this makes it), else one compiled
# now into FOLDER (an empty folder of root's that only root may enter) or a new such folder, which
# w32_judge_end removes. Status 1, with a line on standard error, when it cannot be compiled.
w32_judge_start() {
  [ "$(id -u)" = 0 ] || return 0
  local given=${W32_BUILD_JUDGE:-} clone source pids=() failed=0 launcher=()
  if [ -n "$given" ] && [ "${given:0:1}" = / ] &&
    [ "$(stat -c '%u %a' -- "${given%/*}" 2>/dev/null)" = "0 700" ] && [ -f "$given" ] && [ ! -L "$given" ]; then
    W32_JUDGE=$given
    return 0
  fi
  clone=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  W32_JUDGE_DIR=${1:-}
  if [ -z "$W32_JUDGE_DIR" ]; then
    W32_JUDGE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/w32judge.XXXXXX") || return 1
  fi
  chmod 700 "$W32_JUDGE_DIR"
  # As the build compiles: through ccache where it is there.
  command -v ccache >/dev/null 2>&1 && launcher=(ccache)
  for source in "${W32_JUDGE_SOURCES[@]}"; do
    TMPDIR=$W32_JUDGE_DIR "${launcher[@]}" c++ -std=c++20 -O0 -pipe "${W32_JUDGE_INCLUDES[@]/#/-I$clone/}" \
      -c "$clone/$source" -o "$W32_JUDGE_DIR/${source##*/}.o" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  if [ "$failed" = 0 ] && TMPDIR=$W32_JUDGE_DIR c++ -o "$W32_JUDGE_DIR/w32judge" "$W32_JUDGE_DIR"/*.o; then
    W32_JUDGE=$W32_JUDGE_DIR/w32judge
    return 0
  fi
  echo "w32: the judge of build folders (${W32_JUDGE_SOURCES[*]}) cannot be compiled with c++" >&2
  w32_judge_end
  return 1
}

# w32_judge_end: removes the judge that w32_judge_start compiled.
w32_judge_end() {
  if [ -n "$W32_JUDGE_DIR" ]; then rm -rf -- "$W32_JUDGE_DIR"; fi
  W32_JUDGE_DIR=
  W32_JUDGE=
}

# w32_build_trust BUILD [CODE_OWNER]: how root is to use the code of the build folder BUILD (there,
# or to be made by root), whose code is CODE_OWNER's (root's when not given), as the judge
# (w32_judge_start) answers. Sets W32_TRUST_NAME to the folder to name in W32_TRUSTED_CODE ("" when
# root needs none); when root needs one that the judge refuses, sets W32_TRUST_REFUSAL to the
# judge's one line that says so and what to do (status 1).
# shellcheck disable=SC2034 # the results, for the scripts that source this
w32_build_trust() {
  local build answer status
  W32_TRUST_NAME=
  W32_TRUST_REFUSAL=
  [ "$(id -u)" = 0 ] || return 0
  build=$(realpath -m -- "$1") || return 0
  if [ -z "$W32_JUDGE" ]; then
    W32_TRUST_REFUSAL="w32: the build folder $build cannot be judged: no judge was compiled"
    return 1
  fi
  # It writes the folder to name on standard output, or its refusal line on standard error.
  answer=$("$W32_JUDGE" "$build" "${2:-0}" 2>&1)
  status=$?
  case $status in
    0) W32_TRUST_NAME=$answer ;;
    1) W32_TRUST_REFUSAL=$answer ;;
    *) W32_TRUST_REFUSAL="w32: the build folder $build cannot be judged: w32judge ended with $status${answer:+: $answer}" ;;
  esac
  [ "$status" = 0 ]
}
