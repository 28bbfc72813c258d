#!/usr/bin/env bash
# Installs what is needed, builds every preset the tests use, then runs the unit tests (ctest under
# Wine) and the end-to-end tests (pytest against the real program in a fresh Wine prefix). Non-zero
# on any failure. win64-debug is left out: it compiles what win64-test compiles, and no test runs it.
#
#   scripts/test.sh              the test command (CI runs it)
#   scripts/test.sh --all-win32  the 32-bit build's unit tests and the WHOLE end-to-end suite on it
#
# Everything is built before the first test starts: no test runs beside a compiler.
# The test command then runs three lanes side by side, each with its own display, ports (the
# presets' port bases) and prefixes, because the end-to-end tests mostly wait on Wine and the servers:
#   1. the 64-bit unit tests, then the 64-bit end-to-end tests but those of lane 3;
#   2. the shipping 32-bit build (win32-test): its unit tests and the end-to-end tests marked win32;
#   3. the end-to-end files in lane3_files against win64-test2 (the same build on other ports), then
#      the release builds' tests (marker release_build: the checks of the release executables and
#      the installs of their fixture twins), in lane 3's prefix and display.
# Each lane's output is kept in build/test-laneN.log and its results in build/test-results/; lanes 2
# and 3 are printed when lane 1 is done, and the last lines name every failed and every skipped test
# of all lanes, with the time spent building and in each lane.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
all_win32=0
case "${1:-}" in
  "") ;;
  --all-win32) all_win32=1 ;;
  *) echo "usage: $0 [--all-win32]" >&2; exit 2 ;;
esac

started=$SECONDS
scripts/install-deps.sh
results=$repo/build/test-results
rm -rf "$results"
mkdir -p "$results"
echo "install $((SECONDS - started))" >"$results/times"

# win64-test2 and win64-proxy compile what win64-test compiles, win32-proxy what win32-test does, and
# each *-release-fixture what its release preset compiles, in folders of the same depth: with the
# folder left out of the cache key they reuse its objects.
export CCACHE_BASEDIR=$repo CCACHE_NOHASHDIR=1
built=$SECONDS
if [ $all_win32 -eq 1 ]; then
  scripts/build.sh win32-test win32-proxy
else
  scripts/build.sh win64-test win64-proxy win64-test2 win32-test win32-proxy win64-release \
    win64-release-fixture win32-release win32-release-fixture
fi
echo "build $((SECONDS - built))" >>"$results/times"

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

# A display of its own, the first free number from $1, in $display; the server's own messages go to
# build/xvfb<n>.log, where a test that loses its window can point.
start_display() {
  local n=$1
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$repo/build/xvfb$n.log" 2>&1 &
  xvfbs+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  display=":$n"
}
if [ -z "${DISPLAY:-}" ]; then start_display 87; export DISPLAY=$display; fi

# One wineboot per run: every prefix of the run (unit tests, end-to-end tests) is a copy of it.
tests/wine/prefix.sh template
tests/wine/prefix.sh reset

# ctest runs each unit test binary with its working folder build/<preset>/tests: each writes its
# results (with any skipped test and why) to build/<preset>/tests/gtest-results/; ctest's own record
# (<label>-ctest.xml) names a binary that ended without writing them.
run_units() {  # <preset> <label>
  local dir=$repo/build/$1
  rm -rf "$dir/tests/gtest-results"
  (cd "$dir" && GTEST_OUTPUT='xml:gtest-results\' ctest --output-on-failure --output-junit "$results/$2-ctest.xml")
  local status=$?
  mkdir -p "$results/$2"
  cp "$dir"/tests/gtest-results/*.xml "$results/$2/" 2>/dev/null || true
  return $status
}

# pytest with its results kept for the summary (<label>.xml).
run_e2e() {  # <label> <pytest arguments>...
  local label=$1
  shift
  /usr/bin/python3 -m pytest -q -p no:cacheprovider -rfEs --junitxml="$results/$label.xml" "$@"
}

# Each lane's time, for the summary.
timed() {  # <name> <function>
  local start=$SECONDS status=0
  "$2" || status=1
  echo "$1 $((SECONDS - start))" >>"$results/times"
  return $status
}

run_lane1() {
  local status=0 ignored=()
  for f in "${lane3_files[@]}"; do ignored+=(--ignore "tests/e2e/$f"); done
  echo "== 64-bit build (win64-test): unit tests"
  run_units win64-test units-win64 || status=1
  echo "== 64-bit build (win64-test): end-to-end tests (lane 1)"
  run_e2e e2e-lane1 -m "not release_build" "${ignored[@]}" tests/e2e || status=1
  return $status
}

run_lane2() {
  local status=0
  echo "== 32-bit build (win32-test): unit tests"
  (export QVX_TEST_ROOT=$repo/build/wine-unit32 && tests/wine/prefix.sh reset >/dev/null &&
   run_units win32-test units-win32) || status=1
  echo "== 32-bit build (win32-test): end-to-end tests"
  QVX_BUILD_DIR=$repo/build/win32-test run_e2e e2e-win32 -m "not release_build" tests/e2e || status=1
  return $status
}

run_lane3() {
  local status=0 files=()
  for f in "${lane3_files[@]}"; do files+=("tests/e2e/$f"); done
  echo "== 64-bit build (win64-test2): end-to-end tests (lane 3)"
  QVX_BUILD_DIR=$repo/build/win64-test2 run_e2e e2e-lane3 -m "not release_build" "${files[@]}" || status=1
  echo "== release builds: executables, and installs by their fixture twins"
  QVX_BUILD_DIR=$repo/build/win64-test2 run_e2e e2e-release -m release_build tests/e2e || status=1
  return $status
}

status=0
if [ $all_win32 -eq 1 ]; then
  # One lane: the 32-bit processes keep both cores busy under emulation.
  QVX_ALL_WIN32=1 timed "lane-win32-all" run_lane2 2>&1 | tee "$repo/build/test-lane2.log" || status=1
else
  start_display 77
  lane2_display=$display
  start_display 78
  lane3_display=$display
  set -m
  (DISPLAY=$lane2_display timed lane2 run_lane2 >"$repo/build/test-lane2.log" 2>&1) &
  lanes+=($!)
  (DISPLAY=$lane3_display timed lane3 run_lane3 >"$repo/build/test-lane3.log" 2>&1) &
  lanes+=($!)
  set +m
  timed lane1 run_lane1 2>&1 | tee "$repo/build/test-lane1.log" || status=1
  for pid in "${lanes[@]}"; do wait "$pid" || status=1; done
  lanes=()
  cat "$repo/build/test-lane2.log" "$repo/build/test-lane3.log"
fi
echo "total $((SECONDS - started))" >>"$results/times"

# What failed and what was skipped, last, from the results of every lane.
/usr/bin/python3 scripts/test_summary.py "$results" || status=1
[ $status -eq 0 ] && echo "all tests passed" || echo "some tests failed"
exit $status
