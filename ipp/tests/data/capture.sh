#!/usr/bin/env bash
# Captures the fixture answers from ippeveprinter; run inside the private test network:
#   scripts/testnet ipp/tests/data/capture.sh OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

capture() { # PREFIX ippeveprinter-options...
  local prefix=$1 port=$(( 20000 + RANDOM % 20000 )); shift
  ippeveprinter -p "$port" -n localhost -d "$work" -r off "$@" "Fixture Printer" >"$work/log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    ipptool -T 2 -q "ipp://localhost:$port/ipp/print" get-printer-attributes.test 2>/dev/null && break
    sleep 0.1
  done
  python3 "$here/capture.py" "$port" "$out" "$prefix"
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
}

capture "" -2 -s 30,20 -l "Room 1"
python3 "$here/many-attributes.py" >"$work/many.conf"
capture "many-" -a "$work/many.conf"
