#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds a tiny C host against it,
# once through find_package(ZPPA_PLANET_10) and once through pkg-config, then runs both
# (each prints the driver's version text).
#   install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1 consumer=$2 cc=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zppa-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in include/zppa/zppa.h bin/zppa bin/planet-terminal; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
lib=$(find "$prefix" -name 'libZPPA_PLANET_10.so.1.*' -type f)
[ -n "$lib" ] || { echo "library not installed"; exit 1; }
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
[ "$soname" = libZPPA_PLANET_10.so.1 ] || { echo "unexpected SONAME '$soname'"; exit 1; }
[ -L "$(dirname "$lib")/libZPPA_PLANET_10.so" ] || { echo "no development link"; exit 1; }

expect_version() {  # OUTPUT_FILE
  grep -q '^Version 1\.05 - ' "$1" || { echo "unexpected output:"; cat "$1"; exit 1; }
}

# find_package
cmake -S "$consumer" -B "$work/cm" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/cm.log" || { cat "$work/cm.log"; exit 1; }
cmake --build "$work/cm" >>"$work/cm.log" || { cat "$work/cm.log"; exit 1; }
(cd "$work" && ./cm/consumer >"$work/cm.out")
expect_version "$work/cm.out"
echo "find_package consumer: $(cat "$work/cm.out")"

# pkg-config
pc=$(dirname "$(find "$prefix" -name zppa_planet_10.pc)")
flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs zppa_planet_10)
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/pc_consumer" "$consumer/consumer.c" $flags
(cd "$work" && LD_LIBRARY_PATH=$(dirname "$lib") ./pc_consumer >"$work/pc.out")
expect_version "$work/pc.out"
echo "pkg-config consumer ($flags): $(cat "$work/pc.out")"

# the installed zppa finds the installed library by itself
(cd "$work" && env -u ZPPA_LIBRARY XDG_STATE_HOME="$work/state" "$prefix/bin/zppa" version \
  >"$work/zppa.out")
grep -q '^== VERSION: Version 1\.05 - ' "$work/zppa.out" || { cat "$work/zppa.out"; exit 1; }
echo "installed zppa: $(cat "$work/zppa.out")"
