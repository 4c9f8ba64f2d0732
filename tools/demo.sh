#!/usr/bin/env bash
# The demo: starts the terminal simulator on a free loopback port and runs a day at the
# till through zppa, which loads the library the way a point-of-sale application does.
set -euo pipefail
build="${1:-build/release}"
work=$(mktemp -d)
sim_pid=""
lost_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$lost_pid" ]; then kill "$lost_pid" 2>/dev/null || true; wait "$lost_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/planet-terminal" --port 0 --port-file "$work/port" > "$work/terminal.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { echo "the terminal simulator did not start"; cat "$work/terminal.out"; exit 1; }
port=$(cat "$work/port")
echo "== terminal simulator listening on 127.0.0.1:$port"
echo

"$build/zppa" version
echo
# One invocation, one device: open, a sale with a tip, a reprint and a check of the last
# sale, a refund by the sale's transaction key, the shift close, close.
"$build/zppa" open --port "$port" --log-id demo \
  + pay --amount 12.50 --tip 1 --store S01 --till 7 \
  + reprint --receipt LAST \
  + verify --receipt LAST \
  + refund --amount 12.50 --key last --store S01 --till 7 \
  + dayclose --store S01 --till 7 \
  + close
echo
echo "== device log: $(cd "$build" && pwd)/LogFiles/Payment/ (one file per driver, log id and day)"
ls -1 "$build/LogFiles/Payment/" | sed 's/^/   /'

echo
# A lost answer: a second simulator approves the first sale it gets, then resets the line
# before the till can acknowledge.  The till reports a failure that says to verify; the
# host restarts (a new zppa process, the same log id) and checks the last sale.
"$build/planet-terminal" --port 0 --port-file "$work/lost-port" --first together,reset \
  > "$work/lost.out" 2>&1 &
lost_pid=$!
for _ in $(seq 1 100); do [ -s "$work/lost-port" ] && break; sleep 0.05; done
lost_port=$(cat "$work/lost-port")
echo "== a lost answer: the terminal approves, then resets the line before the ACK"
"$build/zppa" open --port "$lost_port" --log-id demo-lost \
  + pay --amount 7.30 --store S01 --till 7 + close || true
echo
echo "== the host restarts and asks the terminal about the last sale it sent"
"$build/zppa" open --port "$lost_port" --log-id demo-lost + verify --receipt LAST + close
