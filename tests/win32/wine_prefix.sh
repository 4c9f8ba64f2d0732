#!/bin/sh
# The Wine prefix of a test run, made fresh, with its server and desktop process running
# until wine_stop ends them.  Wine starts its services and its desktop process
# (explorer.exe) from the first process that needs them, and they keep that process's
# standard streams and inherited descriptors: if that were a test, or a test's child read
# through a pipe, the test's output would stay open as long as they run and the test would
# never end.  So they are started here, by a process whose only descriptors are /dev/null
# and which keeps the desktop in use until wine_stop ends it (the desktop process exits a
# few seconds after its last user); the script returns once the desktop process runs.
# usage: wine_prefix.sh PREFIX DESKTOP_KEEPER_EXE
set -eu
export WINEPREFIX="$1" WINEDEBUG=-all
# A server left by an interrupted run is stopped before its prefix is removed.
if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; fi
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
setsid -f bash -c '
  for fd in $(ls /proc/$$/fd); do [ "$fd" -gt 2 ] && eval "exec $fd>&-"; done
  wineserver -p
  exec wine "$0"' "$2" </dev/null >/dev/null 2>&1
desktop_runs() {
  for p in $(pgrep -f 'explorer.exe /desktop'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
for _ in $(seq 1 200); do desktop_runs && break; sleep 0.05; done
desktop_runs || { echo "Wine's desktop process did not start"; exit 1; }
