#!/usr/bin/env bash
# Installs what is needed, builds the presets the tests use, runs the unit tests (ctest under Wine)
# and the end-to-end tests (pytest against the real program in a fresh Wine prefix). Non-zero on any
# failure. win64-debug is left out: it compiles what win64-test compiles, and no test runs it.
#
# Three lanes run side by side, each with its own display, ports (the presets' port bases) and
# prefixes, because the end-to-end tests mostly wait on Wine and the servers:
#   1. the 64-bit unit tests, then the 64-bit end-to-end tests but those of lane 3;
#   2. the shipping 32-bit build (win32-test), its unit and end-to-end tests;
#   3. the end-to-end files in lane3_files against win64-test2 (the same build on other ports), then
#      the release builds and the checks of their executables.
# Each lane's output is kept in build/test-laneN.log; lanes 2 and 3 are printed when lane 1 is done,
# and the last lines name every failed test of all three.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/install-deps.sh
# win64-test2 and win64-proxy compile what win64-test compiles, in folders of the same depth: with
# the folder left out of the cache key they reuse its objects.
export CCACHE_BASEDIR=$repo CCACHE_NOHASHDIR=1
scripts/build.sh win64-test win64-proxy win64-test2

# The end-to-end files of lane 3: about half of the 64-bit end-to-end time (see the README).
lane3_files=(
  test_skin_screenshots.py test_global_config.py test_reporting.py test_http_client.py test_proxy.py
  test_process_frame.py
)

export QVX_TEST_ROOT=$repo/build/wine-unit
xvfbs=()
lanes=()
cleanup() {
  for pid in "${lanes[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
  for root in build/wine-unit build/wine-unit32 build/win64-test/e2e-wine build/win64-test2/e2e-wine \
              build/win32-test/e2e-wine; do
    QVX_TEST_ROOT=$repo/$root tests/wine/prefix.sh stop || true
  done
  for pid in "${xvfbs[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A display of its own, the first free number from $1, in $display.
start_display() {
  local n=$1
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"build/xvfb$n.log" 2>&1 &
  xvfbs+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  display=":$n"
}
if [ -z "${DISPLAY:-}" ]; then start_display 87; export DISPLAY=$display; fi
start_display 77
lane2_display=$display
start_display 78
lane3_display=$display

# One wineboot per run: every prefix of the run (unit tests, end-to-end tests) is a copy of it.
tests/wine/prefix.sh template
tests/wine/prefix.sh reset

run_lane1() {
  local status=0 ignored=()
  for f in "${lane3_files[@]}"; do ignored+=(--ignore "tests/e2e/$f"); done
  echo "== 64-bit build (win64-test): unit tests"
  (cd build/win64-test && ctest --output-on-failure) || status=1
  echo "== 64-bit build (win64-test): end-to-end tests (lane 1)"
  /usr/bin/python3 -m pytest -q -m "not release_build" "${ignored[@]}" tests/e2e || status=1
  return $status
}

run_lane2() {
  local status=0
  scripts/build.sh win32-test || return 1
  echo "== 32-bit build (win32-test): unit tests"
  (export QVX_TEST_ROOT=$repo/build/wine-unit32 && tests/wine/prefix.sh reset >/dev/null &&
   cd build/win32-test && ctest --output-on-failure) || status=1
  echo "== 32-bit build (win32-test): end-to-end tests"
  QVX_BUILD_DIR=$repo/build/win32-test /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e || status=1
  return $status
}

run_lane3() {
  local status=0 files=()
  for f in "${lane3_files[@]}"; do files+=("tests/e2e/$f"); done
  echo "== 64-bit build (win64-test2): end-to-end tests (lane 3)"
  QVX_BUILD_DIR=$repo/build/win64-test2 /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    -m "not release_build" "${files[@]}" || status=1
  scripts/build.sh win64-release win32-release || return 1
  echo "== release builds: executables"
  /usr/bin/python3 -m pytest -q -p no:cacheprovider -m release_build tests/e2e || status=1
  return $status
}

set -m
(DISPLAY=$lane2_display run_lane2 >"$repo/build/test-lane2.log" 2>&1) &
lanes+=($!)
(DISPLAY=$lane3_display run_lane3 >"$repo/build/test-lane3.log" 2>&1) &
lanes+=($!)
set +m

status=0
run_lane1 2>&1 | tee "$repo/build/test-lane1.log" || status=1
for pid in "${lanes[@]}"; do wait "$pid" || status=1; done
lanes=()
cat "$repo/build/test-lane2.log" "$repo/build/test-lane3.log"

# What failed, last: pytest's summary lines and ctest's list of failed tests, of every lane.
echo "== summary"
grep -hE '^(FAILED|ERROR) |^[[:space:]]+[0-9]+ - .+\(.+\)$|^[0-9]+ (passed|failed)|tests passed, [0-9]+ tests failed' \
  "$repo"/build/test-lane{1,2,3}.log || true
[ $status -eq 0 ] && echo "all tests passed" || echo "some tests failed"
exit $status
