#!/usr/bin/env bash
# Time to the first painted window: our main window (the embedded skin's "start" view in the
# toolkit, built as the program builds it) against a bare Win32 program that paints a 462x312
# bitmap. Each process measures from its own creation (GetProcessTimes) to the end of its first
# WM_PAINT; best of QVX_BENCH_ROUNDS (5) runs each, alternating, in one Wine prefix. Prints both
# times and last:
#   firstpaint: ratio=<ours / bare> exe_kib=<Release QVXDownloader.exe size in KiB>
# Environment: QVX_BENCH_ROUNDS (5), QVX_BENCH_DISPLAY (X display number when DISPLAY is unset, 88).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
rounds=${QVX_BENCH_ROUNDS:-5}
work=$repo/build/bench
py=/usr/bin/python3

scripts/install-deps.sh >/dev/null

# An optimised, stripped build: the program itself for its size, and the two window programs.
cmake -S . -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQVX_BUILD_TESTS=ON >/dev/null
cmake --build "$work/build" -j2 --target QVXDownloader qvx_firstpaint_skin qvx_firstpaint_bare >/dev/null

export QVX_TEST_ROOT=$work/wine-firstpaint
source tests/wine/env.sh
xvfb_pid=
cleanup() {
  tests/wine/prefix.sh stop || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  display=:${QVX_BENCH_DISPLAY:-88}
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  sleep 1
fi
tests/wine/prefix.sh ensure

measure() {  # program -> one firstpaint_ms figure
  local out
  out=$("$QVX_WINE" "$1" 2>/dev/null | tr -d '\r' | sed -n 's/^firstpaint_ms=//p')
  [ -n "$out" ] || { echo "no first-paint figure from $1" >&2; exit 1; }
  echo "$out"
}

ours=()
bare=()
# One unmeasured run of each first: Wine's first start of a program maps its DLLs cold.
measure "$work/build/bench/qvx_firstpaint_skin.exe" >/dev/null
measure "$work/build/bench/qvx_firstpaint_bare.exe" >/dev/null
for _ in $(seq "$rounds"); do
  ours+=("$(measure "$work/build/bench/qvx_firstpaint_skin.exe")")
  bare+=("$(measure "$work/build/bench/qvx_firstpaint_bare.exe")")
done
exe_bytes=$(stat -c %s "$work/build/bin/QVXDownloader.exe")

$py - "$exe_bytes" "${ours[*]}" "${bare[*]}" <<'PY'
import sys
exe_bytes = int(sys.argv[1])
ours = [float(v) for v in sys.argv[2].split()]
bare = [float(v) for v in sys.argv[3].split()]
print(f"ours (toolkit window, start view): best {min(ours):.1f} ms of {' '.join(f'{v:.1f}' for v in ours)}")
print(f"bare Win32 bitmap window:          best {min(bare):.1f} ms of {' '.join(f'{v:.1f}' for v in bare)}")
print(f"firstpaint: ratio={min(ours) / min(bare):.2f} exe_kib={exe_bytes // 1024}")
PY
