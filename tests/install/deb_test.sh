#!/usr/bin/env bash
# Builds the Debian packages from the build tree with CPack (into a temporary folder) and
# checks them: lintian reports no error and no warning; each package holds what it should
# (the runtime only the library under its SONAME, the development package the link,
# headers, pkg-config and CMake files, the tools package both programs and their manual
# pages); the dependencies; then a C host is built with pkg-config against the unpacked
# runtime and development packages and run, and the unpacked zppa finds the library by
# itself.
#   deb_test.sh BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1 consumer=$2 cc=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zppa-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
runtime=$(find "$work/out" -maxdepth 1 -name 'libzppa-planet-10-1_*.deb')
dev=$(find "$work/out" -maxdepth 1 -name 'libzppa-planet-10-dev_*.deb')
tools=$(find "$work/out" -maxdepth 1 -name 'zppa-tools_*.deb')
for deb in "$runtime" "$dev" "$tools"; do
  [ -n "$deb" ] || { ls "$work/out"; cat "$work/cpack.log"; fail "a package is missing"; }
  echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"
done

# lintian: no error, no warning (information and the one documented override are fine).
lintian "$runtime" "$dev" "$tools" >"$work/lintian.out" 2>&1 || true
if grep -E '^[EW]: ' "$work/lintian.out"; then fail "lintian reports the lines above"; fi
echo "lintian: $(grep -cE '^[IO]: ' "$work/lintian.out" || true) information lines, no error or warning"

contents() { dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$'; }
expect() {  # DEB PATTERN...: every pattern names a file of DEB
  local deb=$1; shift
  contents "$deb" >"$work/contents"
  for pattern in "$@"; do
    grep -Eq "$pattern" "$work/contents" || { cat "$work/contents"; fail "$(basename "$deb"): no $pattern"; }
  done
}
lib='^\./usr/lib/[^/]+/'
expect "$runtime" "${lib}libZPPA_PLANET_10\.so\.1$" "${lib}libZPPA_PLANET_10\.so\.1\.[0-9.]+$" \
  '/usr/share/doc/libzppa-planet-10-1/copyright$' '/changelog\.Debian\.gz$'
contents "$runtime" | grep -E '\.so$|/include/|/bin/' && fail "the runtime package holds more than the library"
expect "$dev" "${lib}libZPPA_PLANET_10\.so$" '^\./usr/include/zppa/zppa\.h$' \
  '^\./usr/include/zppa/zppa\.hpp$' "${lib}pkgconfig/zppa_planet_10\.pc$" \
  "${lib}cmake/ZPPA_PLANET_10/ZPPA_PLANET_10Config\.cmake$" '/usr/share/doc/libzppa-planet-10-dev/copyright$'
expect "$tools" '^\./usr/bin/zppa$' '^\./usr/bin/planet-terminal$' \
  '^\./usr/share/man/man1/zppa\.1\.gz$' '^\./usr/share/man/man1/planet-terminal\.1\.gz$'
dpkg-deb --ctrl-tarfile "$runtime" | tar -t | grep -qx './triggers' || fail "no triggers file"
dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig' ||
  fail "no ldconfig trigger"
dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./shlibs | grep -q '^libZPPA_PLANET_10 1 libzppa-planet-10-1 ' ||
  fail "no shlibs entry for SONAME 1"

names() { dpkg-deb -f "$1" Depends | tr ',' '\n' | awk '{print $1}'; }
for dep in libc6 libstdc++6 libpugixml1v5; do
  names "$runtime" | grep -Fxq "$dep" || fail "the runtime package does not depend on $dep"
done
version=$(dpkg-deb -f "$runtime" Version)
for deb in "$dev" "$tools"; do
  dpkg-deb -f "$deb" Depends | grep -Fq "libzppa-planet-10-1 (= $version)" ||
    fail "$(basename "$deb") does not depend on the runtime package of its version"
done

# Unpacked, runtime and development packages serve a pkg-config build (the .pc file is
# relocatable); the host runs against the library's SONAME.
for deb in "$runtime" "$dev" "$tools"; do dpkg-deb -x "$deb" "$work/root"; done
so=$(find "$work/root" -name 'libZPPA_PLANET_10.so.1.*' -type f)
[ "$(objdump -p "$so" | awk '/SONAME/ {print $2}')" = libZPPA_PLANET_10.so.1 ] || fail "SONAME"
file "$so" | grep -q 'stripped$' && ! file "$so" | grep -q 'not stripped' || fail "library not stripped"
pc=$(dirname "$(find "$work/root" -name zppa_planet_10.pc)")
flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs zppa_planet_10)
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/consumer" "$consumer/consumer.c" $flags
objdump -p "$work/consumer" | grep -q 'NEEDED *libZPPA_PLANET_10\.so\.1$' || fail "the host does not need the SONAME"
(cd "$work" && LD_LIBRARY_PATH=$(dirname "$so") ./consumer >"$work/out.txt")
grep -q '^Version 1\.05 - ' "$work/out.txt" || { cat "$work/out.txt"; exit 1; }
echo "consumer of the unpacked packages: $(cat "$work/out.txt")"

# The unpacked zppa finds the library of the runtime package by itself.
(cd "$work" && env -u ZPPA_LIBRARY XDG_STATE_HOME="$work/state" "$work/root/usr/bin/zppa" version \
  >"$work/zppa.out")
grep -q '^== VERSION: Version 1\.05 - ' "$work/zppa.out" || { cat "$work/zppa.out"; exit 1; }
echo "unpacked zppa: $(cat "$work/zppa.out")"
