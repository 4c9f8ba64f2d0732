#!/bin/sh
# The Windows zip: made by CPack from the build tree into a folder of its own, then its
# listing must hold the DLL and its import library, zppa.exe, the header and the README.
#   zip_test.sh BUILD_DIR
set -eu
build="$1"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$out" >/dev/null
zip=$(ls "$out"/*.zip)
python3 -m zipfile -l "$zip" | awk '{print $1}' >"$out/list"
status=0
for f in bin/ZPPA_PLANET_10.dll lib/ZPPA_PLANET_10.dll.a bin/zppa.exe include/zppa/zppa.h \
         README.md; do
  grep -q "/$f\$" "$out/list" || { echo "missing from $(basename "$zip"): $f"; status=1; }
done
[ $status -ne 0 ] || echo "$(basename "$zip"): DLL, import library, zppa.exe, header and README"
exit $status
