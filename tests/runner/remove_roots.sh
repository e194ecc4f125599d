#!/usr/bin/env bash
# The removal of machine roots with their object folders that the test runner and the demo share
# (scripts/lib/objects.sh): what a root recorded or is named for goes with it, nothing else does,
# and what could not be removed is named.
#   tests/runner/remove_roots.sh   (root: some cases hold a folder with a mount point)
set -uo pipefail
if [ "${REMOVE_ROOTS_INNER:-}" != "1" ]; then
  # The mount points the cases make go with a mount namespace of their own.
  REMOVE_ROOTS_INNER=1 exec unshare --mount --propagation private "$0" "$@"
fi
. "$(dirname "$0")/../../scripts/lib/objects.sh"
work=$(mktemp -d)
trap 'umount -q "$work"/*/*/* 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Each case runs in a folder of its own with two parent folders, P and Q, and a folder F to remove
# that holds a machine root R; $H is the start of the names of R's object folders. The helper is
# given P and Q as parents, F and R as folders. Afterwards every path in "gone" must be gone,
# every one in "kept" still there, and its output must name "says" (nothing for "").
# name | setup | gone | kept | exit code | says
cases=(
  'a recorded folder|mkdir -p "$P/w32-aa-1/0" && ln -s "$P/w32-aa-1" "$R/objects"|$P/w32-aa-1 $F|$P $Q|0|'
  'a recorded folder in the second parent|mkdir "$Q/w32-aa-1" && ln -s "$Q/w32-aa-1" "$R/objects"|$Q/w32-aa-1|$P|0|'
  'a folder named after the root|mkdir -p "$P/${H}Xy12/0" "$Q/${H}Zz34"|$P/${H}Xy12 $Q/${H}Zz34|$P $Q|0|'
  'the record of a root deep in F|mkdir -p "$F/a/b/c" "$P/w32-deep" && ln -s "$P/w32-deep" "$F/a/b/c/objects"|$P/w32-deep $F|$P|0|'
  'the folders of other roots|mkdir "$P/w32-other-1" "$P/${H%-}1-x"|$F|$P/w32-other-1 $P/${H%-}1-x|0|'
  'a record outside the parents|mkdir -p "$work/$n/elsewhere/w32-x" && ln -s "$work/$n/elsewhere/w32-x" "$R/objects"|$F|$work/$n/elsewhere/w32-x|0|'
  'a record of a folder not named w32-|mkdir "$P/mine" && ln -s "$P/mine" "$R/objects"|$F|$P/mine|0|'
  'a record that leads out of the parent|mkdir -p "$P/w32-a" "$work/$n/keep" && ln -s "$P/w32-a/../../keep" "$R/objects"|$F|$work/$n/keep|0|'
  'an object folder that cannot be removed|mkdir -p "$P/${H}busy" && mount -t tmpfs tmpfs "$P/${H}busy"|$F|$P/${H}busy|1|$P/${H}busy'
  'a root that cannot be removed|mount -t tmpfs tmpfs "$R" && mkdir "$P/w32-r" && ln -s "$P/w32-r" "$R/objects"|$P/w32-r|$R|1|$R'
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name setup gone kept code says <<<"$c"
  n=$((n + 1))
  P=$work/$n/P Q=$work/$n/Q F=$work/$n/F
  R=$F/machine
  H=w32-$(w32_name_hash "$R")-
  mkdir -p "$P" "$Q" "$R"
  eval "$setup" || { fail "$name: setup failed"; continue; }
  out=$(w32_remove_roots "$P" "$Q/" -- "$R" "$F" 2>&1)
  rc=$?
  [ "$rc" -eq "$code" ] || fail "$name: exit code $rc, not $code: $out"
  if [ -z "$says" ]; then
    [ -z "$out" ] || fail "$name: said $out"
  else
    says=$(eval "echo \"$says\"")
    grep -qxF -- "$says" <<<"$out" || fail "$name: did not name $says: $out"
  fi
  for path in $(eval "echo $gone"); do [ -e "$path" ] && fail "$name: $path is still there"; done
  for path in $(eval "echo $kept"); do [ -e "$path" ] || fail "$name: $path is gone"; done
done

# The naming hash in the shell is the substitute's (platform/win32/src/internal.h), on text that is
# not ASCII too.
texts=(/tmp/w32root.AbC123 "/tmp/with space/é")
mapfile -t want < <(python3 -c 'import sys
for text in sys.argv[1:]:
    h = 1469598103934665603
    for c in text.encode():
        h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    print("%016x" % h)' "${texts[@]}")
for i in "${!texts[@]}"; do
  got=$(w32_name_hash "${texts[i]}")
  [ "$got" = "${want[i]:-}" ] || fail "the naming hash of ${texts[i]} is $got, not ${want[i]:-}"
done
[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
