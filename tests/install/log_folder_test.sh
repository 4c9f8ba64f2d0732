#!/usr/bin/env bash
# An installed zppa writes no log under its installation: installed into a temporary
# prefix, it runs a sale against the installed planet-terminal with XDG_STATE_HOME set
# and ZPPA_LOG_DIR unset; the logs must be in $XDG_STATE_HOME/zppa and nothing may have
# been written under the prefix.  (The library honours ZPPA_LOG_DIR; zppa sets it.)
#   log_folder_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zppa-log-folder.XXXXXX")
terminal_pid=
cleanup() { [ -z "$terminal_pid" ] || kill "$terminal_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
find "$prefix" -type f | sort >"$work/before"
"$prefix/bin/planet-terminal" --port 0 --port-file "$work/port" >/dev/null &
terminal_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || { echo "planet-terminal did not start"; exit 1; }
(cd "$work" && env -u ZPPA_LIBRARY -u ZPPA_LOG_DIR XDG_STATE_HOME="$work/state" \
  "$prefix/bin/zppa" pay --amount 1.00 --port "$(cat "$work/port")" >"$work/zppa.out" 2>&1) ||
  { cat "$work/zppa.out"; exit 1; }
find "$prefix" -type f | sort >"$work/after"
if ! diff "$work/before" "$work/after"; then
  echo "FAIL: files written under the installation (above)"
  exit 1
fi
logs=$(find "$work/state/zppa" -name '*.log' 2>/dev/null | wc -l)
[ "$logs" -gt 0 ] || { echo "FAIL: no log in \$XDG_STATE_HOME/zppa"; cat "$work/zppa.out"; exit 1; }
grep -q "device log: $work/state/zppa/" "$work/zppa.out" ||
  { echo "FAIL: LogFileName does not name the state folder"; cat "$work/zppa.out"; exit 1; }
echo "logs in the state folder: $logs; nothing written under the installation"
