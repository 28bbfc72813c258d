#!/usr/bin/env bash
# Installs what is needed, builds the presets the tests use, runs the unit tests (ctest under Wine)
# and the end-to-end tests (pytest against the real program in a fresh Wine prefix). Non-zero on any
# failure. win64-debug is left out: it compiles what win64-test compiles, and no test runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/install-deps.sh
scripts/build.sh win64-release win32-release win64-test

export QVX_TEST_ROOT=$repo/build/wine-unit
cleanup() {
  QVX_TEST_ROOT=$repo/build/wine-unit tests/wine/prefix.sh stop || true
  QVX_TEST_ROOT=$repo/build/win64-test/e2e-wine tests/wine/prefix.sh stop || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# Windows get a display of their own.
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :87 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:87
fi

# One wineboot per run: every prefix of the run (unit tests, end-to-end tests) is a copy of it.
tests/wine/prefix.sh template
tests/wine/prefix.sh reset
status=0
(cd build/win64-test && ctest --output-on-failure) || status=1
/usr/bin/python3 -m pytest -q tests/e2e || status=1
[ $status -eq 0 ] && echo "all tests passed" || echo "some tests failed"
exit $status
