#!/bin/sh
# End to end under Wine: zppa.exe loads ZPPA_PLANET_10.dll with LoadLibraryW and drives a
# whole session (open, sale, check, reprint, refund of the sale, day close, close) against
# planet-terminal running natively on Linux on a free loopback port.  Then: the device log
# lies in LogFiles\Payment beside the host, and the short date of VERSION follows the
# user's locale.  WINEPREFIX comes from the test's environment.
# usage: e2e_zppa.sh PLANET_TERMINAL ZPPA_EXE DLL
set -eu
terminal=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zppa-wine-e2e-XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

[ -x "$terminal" ] || fail "no Linux planet-terminal at $terminal (build the release preset first)"
cp "$2" "$3" "$work/"
"$terminal" --port 0 --port-file "$work/port" >"$work/terminal.out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
[ -n "$port" ] || fail "the terminal simulator did not start"

cd "$work"
zppa() { timeout 120 wine ./zppa.exe "$@" | tr -d '\r'; }

out=$(LC_ALL=en_GB.UTF-8 zppa --json open --port "$port" --read-timeout 10000 \
  + pay --amount 12.50 + verify + reprint + refund --amount 12.50 --key last \
  + dayclose + close) || fail "the session failed: $out"
echo "$out"
[ "$(echo "$out" | grep -c '"status":0')" -eq 7 ] || fail "not every operation succeeded"
echo "$out" | grep -q 'IMPORTO EUR 12.50' \
  || fail "the sale's receipt did not come back"
# The result names the device log with Windows delimiters only.
echo "$out" | grep -q 'LogFiles\\Payment\\ZPPA_PLANET_10_zppa_' \
  || fail "the log file name is not LogFiles\\Payment\\..."
echo "$out" | grep '"LogFileName":"[^"]*/' && fail "a '/' in a log file name"


# The device log, written through LogFiles\Payment, is on disk with the exchange.
log=$(find LogFiles/Payment -name 'ZPPA_PLANET_10_zppa_*.log' 2>/dev/null | head -n1)
[ -n "$log" ] || fail "no device log in LogFiles/Payment: $(find . -name '*.log')"
grep -q "EftSettlementEmv" "$log" || fail "the device log lacks the sale request"

# The regional short date: day first for en_GB, month first for en_US.
gb=$(LC_ALL=en_GB.UTF-8 zppa version)
us=$(LC_ALL=en_US.UTF-8 zppa version)
echo "$gb" | grep -q "01/03/2024" || fail "en_GB: $gb"
echo "$us" | grep -q "03/01/2024" || fail "en_US: $us"
echo "e2e under Wine passed (terminal on port $port)"
