#!/usr/bin/env bash
# The Free Pascal compiler for 32-bit Windows programs (the Delphi-style till of the Windows
# tests), from Debian packages only: the i386 compiler package is downloaded and unpacked
# into the cache folder (installing it would replace the machine's amd64 compiler), and the
# Windows units of the run-time library are compiled from Debian's fpc-source package with
# the compiler's own assembler and linker (no binutils for Windows needed).
#
# usage: build-fpc.sh CACHE_DIR
# gives CACHE_DIR/ppc386 and the units in CACHE_DIR/units/i386-win32.
set -euo pipefail

cache=$(realpath -m "$1")
stamp="$cache/.complete-v1"
[ -f "$stamp" ] && exit 0
version=3.2.2
rtl=/usr/share/fpcsrc/$version/rtl
[ -d "$rtl/win32" ] || { echo "no Free Pascal sources in $rtl: ./dev installs fpc-source-$version"; exit 1; }

echo "== fetching the i386 Free Pascal compiler (unpacked into $cache, not installed)"
rm -rf "$cache"
mkdir -p "$cache/deb" "$cache/units/i386-win32"
(cd "$cache/deb" && apt-get -qq -o APT::Sandbox::User=root download "fp-compiler-$version:i386")
dpkg-deb -x "$cache"/deb/fp-compiler-"$version"_*_i386.deb "$cache/root"
ln -s "root/usr/lib/i386-linux-gnu/fpc/$version/ppc386" "$cache/ppc386"

echo "== compiling the Free Pascal run-time library for i386-win32"
units="$cache/units/i386-win32"
paths=()
for d in inc i386 win win32 win/wininc objpas objpas/sysutils objpas/classes; do
  paths+=("-Fi$rtl/$d" "-Fu$rtl/$d")
done
ppc() { "$cache/ppc386" -n -Twin32 -Pi386 -O2 -FU"$units" -Fu"$units" "${paths[@]}" "$@" >"$cache/build.log" 2>&1 \
          || { cat "$cache/build.log"; exit 1; }; }
ppc -Us -Sg "$rtl/win32/system.pp"
ppc "$rtl/objpas/objpas.pp"
# The units a till uses, compiled with everything they need.
printf 'program rtlunits;\nuses Windows, SysUtils;\nbegin\nend.\n' >"$cache/rtlunits.pas"
ppc -FE"$cache" "$cache/rtlunits.pas"
touch "$stamp"
