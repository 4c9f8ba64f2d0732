#!/bin/sh
# The HTTP transport tests under Wine: lighttpd, started natively on Linux on loopback
# (tests/io/http/lighttpd.sh) in a folder of its own on free ports, then the Windows test
# program, told the folder (as a Windows path) and the ports through ZPPA_HTTP_SERVER_DIR,
# ZPPA_HTTP_PORT and ZPPA_HTTP_TLS_PORT.  WINEPREFIX comes from the test's environment.
# usage: http_wine.sh HTTP_TESTS_EXE [GTEST_OPTIONS...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zppa-wine-http-XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
command -v lighttpd >/dev/null || { echo "lighttpd is missing: ./dev deps installs it"; exit 1; }
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
accepts() {
  python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),0.2)' "$1" \
    2>/dev/null
}
# Ports probed now may be taken before lighttpd binds them: a few tries with new ones.
for _ in 1 2 3 4 5; do
  port=$(free_port)
  tls_port=$(free_port)
  sh "$here/../io/http/lighttpd.sh" "$work" "$port" "$tls_port" >"$work/out.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    accepts "$port" && accepts "$tls_port" && break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null && accepts "$port" && accepts "$tls_port"; then break; fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
done
[ -n "$pid" ] || { echo "lighttpd did not start:"; cat "$work/out.log" "$work/error.log" 2>/dev/null; exit 1; }
ZPPA_HTTP_SERVER_DIR="Z:$work" ZPPA_HTTP_PORT=$port ZPPA_HTTP_TLS_PORT=$tls_port \
  timeout 300 wine "$@"
