#!/bin/sh
# Runs the Pascal example (till.exe, built for i386-win32) under Wine with the DLL beside
# it, in a folder of its own, so that its statically imported DLL is found and the library
# keeps its LogFiles there.  WINEPREFIX comes from the test's environment.
#   run_wine.sh DLL TILL_EXE ADDRESS PORT
set -eu
dll=$1 exe=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/zppa-pascal-example-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$dll" "$exe" "$work/"
cd "$work"
env -u ZPPA_LOG_DIR timeout 120 wine "./$(basename "$exe")" "$@" | tr -d '\r'
