#!/usr/bin/env bash
# Smoke test of the private test network: the loopback interface only, Avahi on lo, and an
# IPP printer that answers Get-Printer-Attributes and announces itself by DNS-SD.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

# Only the loopback interface exists.
ifaces=$(ip -o link show | awk -F": " "{print \$2}")
[ "$ifaces" = "lo" ] || fail "unexpected interfaces: $ifaces"

work=$(mktemp -d)
printer_pid=""
cleanup() {
  [ -n "$printer_pid" ] && kill "$printer_pid" 2>/dev/null && wait "$printer_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Below the ephemeral range (32768 and up), so that no outgoing connection can hold it.
port=$(( 20000 + RANDOM % 10000 ))
ippeveprinter -p "$port" -n localhost -d "$work" -k -r _print "Smoke Printer" >"$work/printer.log" 2>&1 &
printer_pid=$!

uri="ipp://localhost:$port/ipp/print"
for _ in $(seq 1 100); do
  ipptool -T 2 -q "$uri" get-printer-attributes.test 2>/dev/null && break
  kill -0 "$printer_pid" 2>/dev/null || fail "ippeveprinter exited: $(cat "$work/printer.log")"
  sleep 0.1
done

attrs=$(ipptool -T 5 -tv "$uri" get-printer-attributes.test) || fail "Get-Printer-Attributes failed"
grep -q 'printer-name (nameWithoutLanguage) = Smoke Printer' <<<"$attrs" || fail "printer-name missing"
grep -q 'document-format-supported' <<<"$attrs" || fail "document-format-supported missing"

if command -v avahi-browse >/dev/null 2>&1; then
  found=""
  for _ in $(seq 1 50); do
    if timeout 5 avahi-browse -rtp _ipp._tcp 2>/dev/null | grep -q '^=;lo;IPv4;Smoke.032Printer;Internet Printer;.*;127.0.0.1;'"$port"';'; then
      found=1; break
    fi
    sleep 0.2
  done
  [ -n "$found" ] || fail "the printer was not found by DNS-SD on lo"
fi

echo "1 passed, 0 failed"
