#!/usr/bin/env bash
# Counts the waits for the disk (fsync, fdatasync) of money requests: one zppa process
# makes N sales, another 2N, against the simulator, under strace; the difference divided
# by N is the number of durable waits per sale (the process's own start and end cancel
# out).
#   bench/durable_waits.sh BUILD_DIR [N]
set -euo pipefail
build=$(cd "$1" && pwd); n=${2:-50}
command -v strace >/dev/null || { echo "durable waits: strace is not installed"; exit 0; }
work=$(mktemp -d); trap 'kill $sim 2>/dev/null; rm -rf "$work"' EXIT
"$build/planet-terminal" --port 0 --port-file "$work/port" >/dev/null 2>&1 & sim=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
waits() {  # sales -> durable waits of one process making that many sales on one handle
  local args=(open --port "$port")
  for _ in $(seq "$1"); do args+=(+ pay --amount 1 --reference "r$RANDOM"); done
  args+=(+ close)
  ZPPA_LOG_DIR="$work/logs" strace -f -qq -e trace=fsync,fdatasync,msync -o "$work/trace" \
    "$build/zppa" "${args[@]}" >/dev/null
  grep -cv resumed "$work/trace"
}
waits 1 >/dev/null  # the journal exists before the counted runs
one=$(waits "$n"); two=$(waits $((2 * n)))
echo "durable waits: $one for $n sales, $two for $((2 * n)) sales in one process:" \
  "$(awk -v a="$one" -v b="$two" -v n="$n" 'BEGIN { printf "%.2f", (b - a) / n }') per sale"
