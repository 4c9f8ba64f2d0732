#!/usr/bin/env bash
# Runs one example host against a fresh terminal simulator that declines the first
# request and approves the rest, and checks what the host printed:
#   run.sh PLANET_TERMINAL HOST_COMMAND...   (the host gets the address and port last)
# The simulator's --verbose trace is shown when the example fails.
set -euo pipefail
terminal=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/zppa-example.XXXXXX")
pid=
cleanup() { [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

"$terminal" --port 0 --port-file "$work/port" --first decline:R:TC --verbose >"$work/trace" &
pid=$!
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { echo "planet-terminal did not start"; cat "$work/trace"; exit 1; }

status=0
(cd "$work" && ZPPA_LOG_DIR="$work/logs" "$@" 127.0.0.1 "$(cat "$work/port")") \
  >"$work/out" 2>&1 || status=$?
cat "$work/out"
expected=('^declined: R-1000 4\.20: Rejected as cancelled on terminal$'
          '^approved: R-1001 12\.5.*, auth [A-Z0-9]+, key [0-9]+;[A-Z0-9]+$'
          '^recovered R-1001: approved, auth [A-Z0-9]+$'
          '^R-9999: not charged \(.+\)$')
fail=0
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; fail=1; }
for i in "${!expected[@]}"; do
  line=$(sed -n "$((i + 1))p" "$work/out")
  grep -Eq "${expected[$i]}" <<<"$line" || { echo "FAIL: line $((i + 1)) is not ${expected[$i]}"; fail=1; }
done
# The check about R-9999 must not have reached the terminal: three exchanges in all.
requests=$(grep -c ' request <' "$work/trace" || true)
[ "$requests" -eq 3 ] || { echo "FAIL: $requests requests reached the terminal, not 3"; fail=1; }
if [ "$fail" -ne 0 ]; then
  echo "-- planet-terminal --verbose:"
  cat "$work/trace"
  exit 1
fi
