#!/usr/bin/env bash
# Where root runs the tests of a clone (scripts/lib/trust.sh): scripts/run-test names a program's
# build folder in W32_TRUSTED_CODE only where root needs it and the judge would take it, and
# scripts/test (and scripts/demo) refuse at once, in one line, a clone that root cannot trust,
# before they install or build anything.
#   tests/runner/trusted_build.sh   (root: the builds of another user, and a folder closed to others)
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${TRUSTED_BUILD_INNER:-}" != "1" ]; then
  # A folder closed to others, as a home folder's parent is, is made on a tmpfs of a mount
  # namespace of its own.
  TRUSTED_BUILD_INNER=1 exec unshare --mount --propagation private "$0" "$@"
fi
# Each script compiles the judge it asks, as it does outside scripts/test.
unset W32_BUILD_JUDGE
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
other=65534

# One of the folders at the top becomes a new tmpfs here, root's and 0755 as a home folder's parent
# is, with its entries bound back in, so that every path reads as before.
closed=
for folder in /srv /opt /media /mnt /home; do
  if [ -d "$folder" ] && [ ! -L "$folder" ]; then
    closed=$folder
    break
  fi
done
[ -n "$closed" ] || { echo "FAIL: no folder at the top for a tmpfs" >&2; exit 1; }
exec {original}<"$closed"
mount -t tmpfs -o mode=0755 w32-trusted-build "$closed" || { echo "FAIL: no tmpfs on $closed" >&2; exit 1; }
for entry in "/proc/$$/fd/$original"/* "/proc/$$/fd/$original"/.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  at=$closed/${entry##*/}
  if [ -L "$entry" ]; then
    cp -P "$entry" "$at"
  elif [ -d "$entry" ]; then
    mkdir "$at" && mount --no-canonicalize --rbind "$entry" "$at"
  else
    touch "$at" && mount --no-canonicalize --bind "$entry" "$at"
  fi
done
work=$(mktemp -d "$closed/w32trust.XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

# A sticky folder as /tmp is, in a folder closed to others.
sticky=$work/tmp
mkdir "$sticky" && chmod 1777 "$sticky"
# A home folder of the other user's.
mkdir -p "$work/home/dev" && chown "$other:$other" "$work/home/dev"

# lay OWNER CLONE BUILD_OWNER: a clone at CLONE of OWNER's (made) with scripts/test, what it sources,
# the sources of the judge that they compile, and a stand-in of scripts/setup that leaves a mark;
# with BUILD_OWNER, its build folder "build" of BUILD_OWNER's holding CMakeCache.txt and a program
# that says which folders root is told to trust.
lay() {
  local owner=$1 clone=$2 build_owner=${3:-}
  mkdir -p "$clone/scripts/lib" "$clone/platform/win32"
  cp "$here/scripts/test" "$here/scripts/demo" "$clone/scripts/"
  cp "$here"/scripts/lib/*.sh "$clone/scripts/lib/"
  cp -r "$here/platform/win32/include" "$here/platform/win32/src" "$clone/platform/win32/"
  cp -r "$here/platform/judgetool" "$clone/platform/"
  printf '#!/bin/sh\ntouch "%s/setup-ran"\nexit 3\n' "$work" >"$clone/scripts/setup"
  chmod 755 "$clone/scripts/setup"
  chown -R "$owner:$owner" "$clone"
  chmod -R go-w "$clone"
  [ -n "$build_owner" ] || return 0
  mkdir "$clone/build"
  echo '# a build folder' >"$clone/build/CMakeCache.txt"
  printf '#!/bin/sh\necho "trusted [${W32_TRUSTED_CODE:-}]"\n' >"$clone/build/program"
  chmod 755 "$clone/build/program"
  chown -R "$build_owner:$build_owner" "$clone/build"
}

# What scripts/test says of root's folder named in its case, with "$S" the sticky folder.
advice="Root runs the code of a clone of one's own only where no other user can write it or any folder on its \
way, a sticky folder such as /tmp included: clone it into a folder of your own, such as your home folder, \
and run it there."

# name | clone | its owner | its build's owner ("" for none yet) | run-test names | scripts/test refuses for
# | root's umask (022 when not given)
cases=(
  "root's build in a sticky folder|\$sticky/root|0|0|||"
  "a user's build in a sticky folder|\$sticky/dev|$other|$other||the folder \$sticky is writable by other users (mode 01777)"
  "a user's build in a closed folder|\$work/home/dev/qmx|$other|$other|\$clone/build|"
  "root's build in a user's clone in a closed folder|\$work/home/dev/sudo|$other|0|\$clone/build|"
  "root's build to be made in a user's clone in a sticky folder|\$sticky/later|$other|||the folder \$sticky is writable by other users (mode 01777)"
  "a user's build in a clone that others can write|\$work/home/dev/open|$other|$other||the folder \$clone is writable by other users (mode 0777)"
  "root's build to be made where its group could write it|\$work/mine|0|||the folder \$clone/build is writable by other users (mode 0775)|002"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name clone owner build_owner named refused mask <<<"$c"
  umask "${mask:-022}"
  clone=$(eval "echo \"$clone\"")
  named=$(eval "echo \"$named\"")
  refused=$(eval "echo \"$refused\"")
  rm -f "$work/setup-ran"
  lay "$owner" "$clone" "$build_owner"
  [[ $name == *"others can write"* ]] && chmod 777 "$clone"

  if [ -n "$build_owner" ]; then
    out=$(env -u W32_TRUSTED_CODE "$here/scripts/run-test" "$clone/build/program" 2>"$work/err")
    rc=$?
    [ "$rc" -eq 0 ] || fail "$name: run-test ended with $rc: $(cat "$work/err")"
    [ "$out" = "trusted [$named]" ] || fail "$name: run-test named [${out#trusted }], not [$named]"
    if [ -z "$refused" ]; then
      [ -s "$work/err" ] && fail "$name: run-test said $(cat "$work/err")"
    else
      grep -qxF "w32: the build folder $clone/build is refused: $refused. $advice" "$work/err" ||
        fail "$name: run-test did not say that $refused: $(cat "$work/err")"
    fi
  fi

  env -u BUILD_DIR "$clone/scripts/test" >"$work/out" 2>"$work/err"
  rc=$?
  if [ -z "$refused" ]; then
    [ -e "$work/setup-ran" ] || fail "$name: scripts/test did not go on to the setup (exit code $rc): $(cat "$work/err")"
  else
    [ "$rc" -eq 1 ] || fail "$name: scripts/test ended with $rc, not 1"
    [ -e "$work/setup-ran" ] && fail "$name: scripts/test went on to the setup"
    [ "$(cat "$work/err")" = "w32: the build folder $clone/build is refused: $refused. $advice" ] ||
      fail "$name: scripts/test said: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "$name: scripts/test wrote $(cat "$work/out")"
    # The demo, which builds what it needs first, says the same before anything.
    env -u BUILD_DIR -u TESTNET_INNER "$clone/scripts/demo" >"$work/out" 2>"$work/err"
    rc=$?
    [ "$rc" -eq 1 ] || fail "$name: scripts/demo ended with $rc, not 1"
    [ "$(cat "$work/err")" = "w32: the build folder $clone/build is refused: $refused. $advice" ] ||
      fail "$name: scripts/demo said: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "$name: scripts/demo wrote $(cat "$work/out")"
    [ -e "$clone/build/build.ninja" ] && fail "$name: scripts/demo configured a build"
  fi
done
[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
