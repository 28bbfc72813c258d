#!/usr/bin/env bash
# Installs what is needed, builds the presets the tests use, runs the unit tests (ctest under Wine)
# and the end-to-end tests (pytest against the real program in a fresh Wine prefix). Non-zero on any
# failure. win64-debug is left out: it compiles what win64-test compiles, and no test runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/install-deps.sh
scripts/build.sh win64-release win32-release win64-test win64-proxy win32-test

export QVX_TEST_ROOT=$repo/build/wine-unit
cleanup() {
  for root in build/wine-unit build/wine-unit32 build/win64-test/e2e-wine build/win32-test/e2e-wine; do
    QVX_TEST_ROOT=$repo/$root tests/wine/prefix.sh stop || true
  done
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
echo "== 64-bit build (win64-test): unit tests"
(cd build/win64-test && ctest --output-on-failure) || status=1
echo "== 64-bit build (win64-test): end-to-end tests"
/usr/bin/python3 -m pytest -q tests/e2e || status=1
# The shipping build: every unit test, and the end-to-end tests marked win32 (see the README).
echo "== 32-bit build (win32-test): unit tests"
(export QVX_TEST_ROOT=$repo/build/wine-unit32 && tests/wine/prefix.sh reset >/dev/null &&
 cd build/win32-test && ctest --output-on-failure) || status=1
echo "== 32-bit build (win32-test): end-to-end tests"
QVX_BUILD_DIR=$repo/build/win32-test /usr/bin/python3 -m pytest -q tests/e2e || status=1
[ $status -eq 0 ] && echo "all tests passed" || echo "some tests failed"
exit $status
