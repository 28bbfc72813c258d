#!/usr/bin/env bash
# Installs what is needed, builds the presets the tests use, runs the unit tests (ctest under Wine)
# and the end-to-end tests (pytest against the real program in a fresh Wine prefix). Non-zero on any
# failure. win64-debug is left out: it compiles what win64-test compiles, and no test runs it.
#
# Two lanes run side by side, each with its own display, ports (the presets' port bases) and
# prefixes: the 64-bit build's tests, and meanwhile the other builds and the 32-bit build's tests.
# The second lane's output is kept in build/test-lane2.log and printed when the first lane is done.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/install-deps.sh
scripts/build.sh win64-test win64-proxy

export QVX_TEST_ROOT=$repo/build/wine-unit
xvfbs=()
lane2=
cleanup() {
  [ -n "$lane2" ] && kill -- -"$lane2" 2>/dev/null || true
  for root in build/wine-unit build/wine-unit32 build/win64-test/e2e-wine build/win32-test/e2e-wine; do
    QVX_TEST_ROOT=$repo/$root tests/wine/prefix.sh stop || true
  done
  for pid in "${xvfbs[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A display of its own, the first free number from $1, in $display.
start_display() {
  local n=$1
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfbs+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  display=":$n"
}
if [ -z "${DISPLAY:-}" ]; then start_display 87; export DISPLAY=$display; fi
start_display 77
lane2_display=$display

# One wineboot per run: every prefix of the run (unit tests, end-to-end tests) is a copy of it.
tests/wine/prefix.sh template
tests/wine/prefix.sh reset

# The second lane: the release builds and the shipping 32-bit build, its unit tests, the end-to-end
# tests marked win32 (see the README), then the checks of both release executables.
run_lane2() {
  local status=0
  scripts/build.sh win32-test win64-release win32-release || return 1
  echo "== 32-bit build (win32-test): unit tests"
  (export QVX_TEST_ROOT=$repo/build/wine-unit32 && tests/wine/prefix.sh reset >/dev/null &&
   cd build/win32-test && ctest --output-on-failure) || status=1
  echo "== 32-bit build (win32-test): end-to-end tests"
  QVX_BUILD_DIR=$repo/build/win32-test /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e || status=1
  echo "== release builds: executables"
  /usr/bin/python3 -m pytest -q -p no:cacheprovider -m release_build tests/e2e || status=1
  return $status
}
set -m
(DISPLAY=$lane2_display run_lane2 >"$repo/build/test-lane2.log" 2>&1) &
lane2=$!
set +m

status=0
echo "== 64-bit build (win64-test): unit tests"
(cd build/win64-test && ctest --output-on-failure) || status=1
echo "== 64-bit build (win64-test): end-to-end tests"
/usr/bin/python3 -m pytest -q -m "not release_build" tests/e2e || status=1

wait "$lane2" || status=1
lane2=
cat "$repo/build/test-lane2.log"
[ $status -eq 0 ] && echo "all tests passed" || echo "some tests failed"
exit $status
