#!/usr/bin/env bash
# The demo as a user runs it, checked for what it leaves: inside scripts/testnet (a mount namespace
# of its own) it gets a /dev/shm and a temporary folder of its own, so that nothing of a test run
# at the same time is seen, and both must hold the same entries after it as before. The demo makes
# its object folders where it would on any machine, in /dev/shm itself.
#   scripts/testnet tests/demo/leaves_nothing.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "${TESTNET_INNER:-}" = "1" ] || fail "run me inside scripts/testnet"

mount -t tmpfs -o mode=1777,size=256m tmpfs /dev/shm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/tmp" "$work/pictures"
# Something of another's that must stay.
mkdir /dev/shm/w32-0123456789abcdef-other
touch "$work/tmp/kept"
entries() { (cd "$1" && find . -mindepth 1 | sort); }
shm_before=$(entries /dev/shm)
tmp_before=$(entries "$work/tmp")

failed=0
rc=0
env -u W32_ROOT -u W32_OBJECTS_PARENT -u W32_OBJECTS TMPDIR="$work/tmp" BUILD_DIR="$build" \
  DEMO_PICTURES="$work/pictures" "$here/scripts/demo" >"$work/demo.log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ] || ! grep -q "done: the application's two pages arrived" "$work/demo.log"; then
  cat "$work/demo.log" >&2
  echo "FAIL: the demo ended with exit code $rc" >&2
  failed=1
fi

# Names what differs in a folder: "<" gone, ">" new.
compare() {
  [ "$2" = "$3" ] && return 0
  echo "FAIL: $1 differs after the demo:" >&2
  diff <(echo "$2") <(echo "$3") | grep '^[<>]' | sed 's/^/  /' >&2
  return 1
}
compare /dev/shm "$shm_before" "$(entries /dev/shm)" || failed=1
compare "the temporary folder" "$tmp_before" "$(entries "$work/tmp")" || failed=1
[ "$failed" -eq 0 ] || exit 1
echo "the demo left /dev/shm and its temporary folder as it found them"
