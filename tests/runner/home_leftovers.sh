#!/usr/bin/env bash
# The test runner (scripts/run-test) against programs that make, change or remove something in
# their runner's home folders, and programs that do not: one that leaves something there fails and
# is told what, and the home folders themselves are as they were, whatever the program did.
#   tests/runner/home_leftovers.sh RUN-TEST   (root: the program's own view of the home folders)
set -uo pipefail
run_test=$(realpath -e -- "$1")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ "$(id -u)" = 0 ] || { echo "FAIL: run me as root" >&2; exit 1; }

# The runner's home folder as the user database names it, which the cases touch only where they
# see it covered, and a home folder of the test's own in HOME.
users_home=$(realpath -e -- "$(getent passwd 0 | cut -d: -f6)")
home=$(mktemp -d)
probe=$users_home/w32-home-probe-$$
trap 'rm -rf "$home" "$home.err"; rm -f "$probe"' EXIT
echo kept >"$home/kept"
entries() { (cd "$1" && find . -mindepth 1 -printf '%P %s\n' | sort); }
home_before=$(entries "$home")
users_before=$(ls -A "$users_home")

# The programs run with "$covered" true only where the folder is an overlay of their own.
covered='covered() { awk -v at="$1" '"'"'$5 == at && $0 ~ / - overlay / { found = 1 } END { exit !found }'"'"' /proc/self/mountinfo; }
if ! covered "$HOME"; then exit 99; fi'

# name | program | exit code | what its standard error names, one a line ("" for nothing at all)
cases=(
  'nothing made|true|0|'
  'its own code|exit 4|4|'
  'a file made and removed again|touch "$HOME/t" && rm "$HOME/t"|0|'
  'a folder made, as a documents folder|mkdir -p "$HOME/Documents/QMX_Printing"|1|  new Documents
  new Documents/QMX_Printing'
  'a file made by a program that failed|echo x >"$HOME/made" && exit 5|5|  new made'
  'a file changed|echo more >>"$HOME/kept"|1|  changed kept'
  'a file removed|rm "$HOME/kept"|1|  removed kept'
  "a file made in the user database's home|if covered $users_home; then touch $probe; else exit 98; fi|1|  new ${probe##*/}"
)
for c in "${cases[@]}"; do
  IFS='|' read -r -d '' name program code says <<<"$c"
  says=${says%$'\n'}
  HOME=$home "$run_test" bash -c "$covered
$program" >/dev/null 2>"$home.err"
  rc=$?
  err=$(cat "$home.err")
  rm -f "$home.err"
  [ "$rc" -eq "$code" ] || fail "$name: exit code $rc, not $code: $err"
  if [ -z "$says" ]; then
    [ -z "$err" ] || fail "$name: said $err"
  else
    grep -q "^run-test: bash left this in the home folder " <<<"$err" || fail "$name: named no home folder: $err"
    [ "$(grep '^  ' <<<"$err")" = "$says" ] || fail "$name: named $(grep '^  ' <<<"$err"), not $says"
  fi
  [ "$(entries "$home")" = "$home_before" ] || fail "$name: the home folder changed: $(entries "$home")"
  [ "$(ls -A "$users_home")" = "$users_before" ] || fail "$name: $users_home changed"
done

# What the program is given to work in stays the host's own also where it lies in a home folder:
# what it makes in its current folder there is kept, and is nothing left behind.
mkdir "$home/current"
(cd "$home/current" && HOME=$home "$run_test" bash -c "$covered
echo made >\"\$PWD/made\"") >/dev/null 2>"$home.err"
rc=$?
[ "$rc" -eq 0 ] || fail "a file made in its current folder in the home folder: exit code $rc: $(cat "$home.err")"
[ -s "$home.err" ] && fail "a file made in its current folder in the home folder: said $(cat "$home.err")"
[ "$(cat "$home/current/made" 2>/dev/null)" = made ] || fail "the file made in its current folder in the home folder is gone"
rm -rf "$home/current" "$home.err"

# Only those folders: what it makes beside its current folder, in the same entry of the home
# folder, is named and goes.
mkdir -p "$home/current/inner"
(cd "$home/current/inner" && HOME=$home "$run_test" bash -c "$covered
echo made >\"\$HOME/current/beside\"") >/dev/null 2>"$home.err"
rc=$?
[ "$rc" -eq 1 ] || fail "a file made beside its current folder in the home folder: exit code $rc: $(cat "$home.err")"
[ "$(grep '^  ' "$home.err")" = "  new current/beside" ] ||
  fail "a file made beside its current folder in the home folder: named $(grep '^  ' "$home.err"), not new current/beside"
[ -e "$home/current/beside" ] && fail "the file made beside its current folder in the home folder reached it"
rm -rf "$home/current" "$home.err"

# A program in a clone in a home folder: the clone stays the host's as a whole, what the program
# makes in it is kept; what it makes beside the clone, in the same entry of the home folder, is
# named and goes.
mkdir -p "$home/src/clone/build"
printf 'CMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$home/src/clone" >"$home/src/clone/build/CMakeCache.txt"
printf '#!/usr/bin/env bash\n%s\n%s\n' "$covered" 'echo made >"$HOME/src/clone/made"; echo made >"$HOME/src/beside"' \
  >"$home/src/clone/build/program"
chmod 755 "$home/src/clone/build/program"
(cd / && HOME=$home "$run_test" "$home/src/clone/build/program") >/dev/null 2>"$home.err"
rc=$?
[ "$rc" -eq 1 ] || fail "a program in a clone in the home folder: exit code $rc: $(cat "$home.err")"
[ "$(grep '^  ' "$home.err")" = "  new src/beside" ] ||
  fail "a program in a clone in the home folder: named $(grep '^  ' "$home.err"), not new src/beside"
[ "$(cat "$home/src/clone/made" 2>/dev/null)" = made ] || fail "what the program made in its clone is gone"
[ -e "$home/src/beside" ] && fail "what the program made beside its clone reached the home folder"
rm -rf "$home/src" "$home.err"

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
