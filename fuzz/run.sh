#!/usr/bin/env bash
# Runs each fuzz target on its seed corpus for a bounded time and fails on any finding.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]      (default: every target)
# New inputs go to BUILD_DIR/fuzz/work/<target>; findings to BUILD_DIR/fuzz/findings/.
# The targets whose work runs on the library's log threads (exports, planet_link, serial,
# http) run without libFuzzer's per-input leak check: their background threads allocate
# and free across inputs, which would make libFuzzer scan for leaks after nearly every
# input.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"; seconds="$2"; shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(xml receipt exports planet_link serial http)
# The serial and HTTP targets keep their log files in a folder of their own under TMPDIR,
# removed at exit; one a finding stops early stays in the build folder, not in /tmp.
export TMPDIR="$(cd "$build" && pwd)/fuzz/tmp"
mkdir -p "$TMPDIR"
# The library's logs and sale journal go to a memory file system where there is one: each
# sale waits for the journal to reach the disk, which would otherwise set the pace of the
# exports and Planet targets.
logs=$(mktemp -d /dev/shm/zppa-fuzz-logs.XXXXXX 2>/dev/null || mktemp -d "$TMPDIR/logs.XXXXXX")
export ZPPA_LOG_DIR="$logs"
trap 'rm -rf "$logs"' EXIT
status=0
for t in "${targets[@]}"; do
  work="$build/fuzz/work/$t"; findings="$build/fuzz/findings"
  mkdir -p "$work" "$findings"
  leaks=1
  case "$t" in exports|planet_link|serial|http) leaks=0 ;; esac
  echo "== fuzz_$t for ${seconds}s"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -detect_leaks="$leaks" -print_final_stats=1 -artifact_prefix="$findings/$t-" \
    "$work" "$here/corpus/$t" >"$build/fuzz/$t.log" 2>&1
  rc=$?
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$build/fuzz/$t.log"
  if [ $rc -ne 0 ]; then
    echo "fuzz_$t: FINDING (exit $rc), see $build/fuzz/$t.log"; grep -E "ERROR|SUMMARY|Test unit written" "$build/fuzz/$t.log" | head -5
    status=1
  fi
done
exit $status
