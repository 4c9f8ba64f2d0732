#!/usr/bin/env bash
# Builds the Debian package from the build tree with CPack (into a temporary folder),
# checks its contents and dependencies with dpkg-deb, unpacks it and builds a C host
# against the unpacked tree with pkg-config --cflags --libs.
#   deb_test.sh BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1 consumer=$2 cc=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zppa-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(find "$work/out" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || { echo "no package made"; cat "$work/cpack.log"; exit 1; }
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
for pattern in '^\./usr/lib/([^/]+/)?libZPPA_PLANET_10\.so$' '^\./usr/include/zppa/zppa\.h$' \
    '^\./usr/bin/zppa$' '^\./usr/bin/planet-terminal$' \
    '^\./usr/lib/([^/]+/)?pkgconfig/zppa_planet_10\.pc$' \
    '^\./usr/lib/([^/]+/)?cmake/ZPPA_PLANET_10/ZPPA_PLANET_10Config\.cmake$'; do
  grep -Eq "$pattern" "$work/contents" || { echo "missing $pattern in:"; cat "$work/contents"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for dep in libc6 libstdc++6 libpugixml1v5; do
  grep -Fxq "$dep" <<<"$names" || { echo "no dependency on $dep"; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = zppa-planet-10 ] || { dpkg-deb -I "$deb"; exit 1; }

# Unpacked, the tree serves a pkg-config build (the .pc file is relocatable).
dpkg-deb -x "$deb" "$work/root"
lib=$(find "$work/root" -name libZPPA_PLANET_10.so -type f)
pc=$(dirname "$(find "$work/root" -name zppa_planet_10.pc)")
flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs zppa_planet_10)
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/consumer" "$consumer/consumer.c" $flags
(cd "$work" && LD_LIBRARY_PATH=$(dirname "$lib") ./consumer >"$work/out.txt")
grep -q '^Version 1\.05 - ' "$work/out.txt" || { cat "$work/out.txt"; exit 1; }
echo "consumer of the unpacked package: $(cat "$work/out.txt")"
