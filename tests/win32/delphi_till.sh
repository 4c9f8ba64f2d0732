#!/bin/sh
# The Delphi-style till under Wine (till.exe, then till_reload.exe, built with Free Pascal
# for i386-win32) beside ZPPA_PLANET_10.dll in a folder of their own, against two terminal
# simulators running natively on Linux on free loopback ports: one approves (and loses the
# answer of its first exchange: the first sale of till.exe, which runs first), the other
# declines.  WINEPREFIX comes from the test's environment.
# usage: delphi_till.sh PLANET_TERMINAL DLL TILL_EXE...
set -eu
terminal=$(realpath "$1")
dll=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/zppa-wine-till-XXXXXX")
pids=
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

[ -x "$terminal" ] || fail "no Linux planet-terminal at $terminal (build the release preset first)"
start_terminal() {  # NAME ARGS...
  which=$1
  shift
  "$terminal" --port 0 --port-file "$work/$which.port" "$@" >/dev/null 2>&1 &
  pids="$pids $!"
  for _ in $(seq 1 100); do [ -s "$work/$which.port" ] && break; sleep 0.05; done
  [ -s "$work/$which.port" ] || fail "the $which terminal did not start"
}
start_terminal approve --first close-after-etx --scenario approve
start_terminal decline --scenario decline:R:TC
cp "$dll" "$@" "$work/"
cd "$work"
for till in "$@"; do
  name=$(basename "$till")
  echo "== $name"
  rc=0
  timeout 300 wine "./$name" "$(cat approve.port)" "$(cat decline.port)" >"$name.out" || rc=$?
  tr -d '\r' <"$name.out"
  [ "$rc" -eq 0 ] || fail "$name ended with status $rc"
done
