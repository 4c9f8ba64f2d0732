#!/bin/sh
# The serial port under Wine: a pseudo-terminal whose far end (socat) echoes every byte
# is linked as COM<n> of the Wine prefix, then the SerialPort checks of windows_checks
# open it as \\.\COM<n>.  WINEPREFIX comes from the test's environment.
# usage: serial_wine.sh WINDOWS_CHECKS_EXE
set -eu
work=$(mktemp -d "${TMPDIR:-/tmp}/zppa-wine-serial-XXXXXX")
pid=
com=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$com" ] && rm -f "$WINEPREFIX/dosdevices/com$com"
  rm -rf "$work"
}
trap cleanup EXIT
command -v socat >/dev/null || { echo "socat is missing: ./dev deps installs it"; exit 1; }
socat "PTY,link=$work/tty,raw,echo=0" "SYSTEM:cat" &
pid=$!
for _ in $(seq 1 100); do [ -e "$work/tty" ] && break; sleep 0.05; done
[ -e "$work/tty" ] || { echo "socat made no pseudo-terminal"; exit 1; }
# A COM number nobody else in this prefix uses.
for n in $(seq 20 60); do
  if ln -s "$(readlink -f "$work/tty")" "$WINEPREFIX/dosdevices/com$n" 2>/dev/null; then
    com=$n
    break
  fi
done
[ -n "$com" ] || { echo "no free COM number in the prefix"; exit 1; }
ZPPA_WINE_COM=$com timeout 120 wine "$1" --gtest_brief=1 --gtest_filter='SerialPort.*'
