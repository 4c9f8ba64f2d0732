#!/usr/bin/env bash
# Installs the Python module (python/) into a fresh virtual environment, offline, and runs
# its pytest suite against the built library and terminal simulator.
#   run_pytest.sh PYTHON MODULE_SOURCE_DIR LIBRARY PLANET_TERMINAL
# The environment's interpreter is a copy (--copies): the library writes its LogFiles/
# beside the host executable, which is then inside the temporary folder.  Fails when
# pytest ran no test or skipped one, so a suite that collects nothing cannot pass.
set -euo pipefail
python=$1 source=$2 library=$3 terminal=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/zppa-pytest.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$python" -m venv --copies --system-site-packages --without-pip "$work/env"
cp -r "$source" "$work/src"  # pip builds in the source folder: keep the checkout clean
"$work/env/bin/python" -m pip install --quiet --no-index --no-build-isolation --no-deps \
  "$work/src" >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
rm -rf "$work/src/zppa"  # the tests must import the installed module
where=$(cd "$work" && "$work/env/bin/python" -c 'import zppa; print(zppa.__file__)')
case "$where" in
  "$work/env/"*site-packages/zppa/__init__.py) echo "installed: $where" ;;
  *) echo "zppa imported from $where, not from the environment"; exit 1 ;;
esac

status=0
(cd "$work/src" && ZPPA_LIBRARY=$library PLANET_TERMINAL=$terminal \
  "$work/env/bin/python" -m pytest -p no:cacheprovider -ra tests) | tee "$work/pytest.out" ||
  status=$?
if [ "$status" -ne 0 ]; then
  echo "pytest exit status $status"
  exit 1
fi
summary=$(tail -n 1 "$work/pytest.out")
if ! grep -Eq '[0-9]+ passed' <<<"$summary" || grep -Eq 'skipped|deselected|xfail|no tests' <<<"$summary"; then
  echo "pytest did not run the whole suite: $summary"
  exit 1
fi
