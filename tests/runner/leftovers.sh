#!/usr/bin/env bash
# The test runner (scripts/run-test) against programs that leave object folders behind and programs
# that do not: a program that leaves one fails, whatever the runner removed along with a machine
# root is not counted, and nothing of the run outlives it.
#   tests/runner/leftovers.sh RUN-TEST
set -uo pipefail
run_test=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Each program records the parent folder it was given, and checks that it may trust it: a real
# folder of the caller that nobody else may write.
note='echo "$W32_OBJECTS_PARENT" > "$NOTE"
[ -d "$W32_OBJECTS_PARENT" ] && [ ! -L "$W32_OBJECTS_PARENT" ] && [ "$(stat -c %u "$W32_OBJECTS_PARENT")" = "$(id -u)" ] &&
  [ $(( 0$(stat -c %a "$W32_OBJECTS_PARENT") & 022 )) -eq 0 ] || exit 99'

# The name of a machine root's object folder starts with the naming hash of the root's path
# (platform/win32/src/internal.h), by which the runner finds its own root's without the record.
hash='import sys
h = 1469598103934665603
for c in sys.argv[1].encode():
    h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
print("w32-%016x-" % h)'

# name | program | exit code | what its standard error names ("" for nothing at all)
cases=(
  'nothing made|true|0|'
  'its own code|exit 7|7|'
  'an object folder left|mkdir -p "$W32_OBJECTS_PARENT/w32-0123456789abcdef-left/0" && touch "$W32_OBJECTS_PARENT/w32-0123456789abcdef-left/0/k.probe_21"|1|k.probe_21'
  'left by a program that failed|mkdir "$W32_OBJECTS_PARENT/w32-x" && exit 3|3|w32-x'
  'an empty folder left|mkdir "$W32_OBJECTS_PARENT/w32-x"|1|w32-x'
  'its machine root'"'"'s folder|mkdir "$W32_OBJECTS_PARENT/w32-own" && ln -s "$W32_OBJECTS_PARENT/w32-own" "$W32_ROOT/objects"|0|'
  'its machine root'"'"'s folder, found by its name|mkdir "$W32_OBJECTS_PARENT/$(python3 -c "$HASH" "$W32_ROOT")XyZ123"|0|'
  'the folder of a root made in its machine root|mkdir -p "$W32_ROOT/a/b" "$W32_OBJECTS_PARENT/w32-sub" && ln -s "$W32_OBJECTS_PARENT/w32-sub" "$W32_ROOT/a/b/objects"|0|'
  'the folder of a root made in its temporary folder|mkdir -p "$TMPDIR/w32root-0" "$W32_OBJECTS_PARENT/w32-fallback" && ln -s "$W32_OBJECTS_PARENT/w32-fallback" "$TMPDIR/w32root-0/objects"|0|'
  'the folder of a root that was removed|mkdir -p "$TMPDIR/gone" "$W32_OBJECTS_PARENT/w32-gone" && ln -s "$W32_OBJECTS_PARENT/w32-gone" "$TMPDIR/gone/objects" && rm -rf "$TMPDIR/gone"|1|w32-gone'
)
for c in "${cases[@]}"; do
  IFS='|' read -r name program code says <<<"$c"
  rm -f "$work/parent"
  NOTE="$work/parent" HASH="$hash" "$run_test" bash -c "$note
$program" >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -eq "$code" ] || fail "$name: exit code $rc, not $code: $(cat "$work/err")"
  if [ -z "$says" ]; then
    [ -s "$work/err" ] && fail "$name: said $(cat "$work/err")"
  else
    grep -q -- "$says" "$work/err" || fail "$name: did not name $says: $(cat "$work/err")"
  fi
  parent=$(cat "$work/parent" 2>/dev/null)
  [ -n "$parent" ] || fail "$name: the program was given no parent folder"
  [ -n "$parent" ] && [ -e "$parent" ] && fail "$name: $parent outlived the run"
done
# Ended from outside while its program runs: a signal to run-test goes on to the program and ends
# both, with the signal's exit code, and a run-test killed with its program (as ctest ends one past
# its time) leaves nothing either. The run's folders are made in a temporary folder of the case's
# own, which must be empty afterwards.
# waits SECONDS COMMAND...: whether COMMAND succeeds within SECONDS.
waits() {
  local tries=$(($1 * 10))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }
absent() { [ ! -e "$1" ]; }
empty() { [ -z "$(ls -A "$1")" ]; }
noted() { [ -s "$work/ready" ]; }
# name | signal | exit code of run-test
ended=(
  'a TERM|TERM|143'
  'an INT|INT|130'
  'a HUP|HUP|129'
  'a KILL of it and its program|KILL|137'
)
for c in "${ended[@]}"; do
  IFS='|' read -r name signal code <<<"$c"
  rm -rf "$work/tmp" "$work/ready"
  mkdir "$work/tmp"
  # A job of its own, as from a shell, so that an INT is not ignored.
  set -m
  TMPDIR=$work/tmp NOTE=$work/ready "$run_test" bash -c \
    'echo "$$ $W32_OBJECTS_PARENT" > "$NOTE.part" && mv "$NOTE.part" "$NOTE" && exec sleep 60' 2>"$work/err" &
  runner=$!
  set +m
  if ! waits 60 noted; then
    fail "ended by $name: the program did not start: $(cat "$work/err")"
    kill -KILL -- "-$runner" 2>/dev/null
    wait "$runner"
    continue
  fi
  read -r program parent <"$work/ready"
  if [ "$signal" = KILL ]; then
    kill -KILL "$runner" "$program"
  else
    kill -s "$signal" "$runner"
  fi
  waits 30 gone "$program" || fail "ended by $name: its program still runs"
  kill -KILL "$program" 2>/dev/null
  { wait "$runner"; } 2>/dev/null
  rc=$?
  [ "$rc" -eq "$code" ] || fail "ended by $name: exit code $rc, not $code: $(cat "$work/err")"
  waits 10 empty "$work/tmp" || fail "ended by $name: left $(ls -A "$work/tmp")"
  waits 10 absent "$parent" || fail "ended by $name: $parent outlived the run"
done
[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
