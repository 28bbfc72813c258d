#!/usr/bin/env bash
# Time to the first painted window: the Release QVXDownloader.exe itself (build/win64-release, with
# a configuration block that shows the "start" view) against two baselines: a bare Win32 program
# that paints a 462x312 bitmap (bench/firstpaint_bare.cpp), and the floor of any window painted
# with GDI+ (bench/firstpaint_gdiplus.cpp: GDI+ started, the start view's background PNG decoded and
# drawn with the install button's text in its font). No program is changed or asked anything: each
# is started by bench/firstpaint_launch.cpp, which reports when the process was created, and
# bench/firstpaint_watch.py reads the window's pixels on the X display until they settle; the
# figure is the time from process creation to the first moment the settled picture showed. Best of
# QVX_BENCH_ROUNDS (5) runs each, alternating, in one Wine prefix whose desktop process is kept up,
# after one unmeasured run each.
# Prints the three times, the sizes of both Release executables, and last:
#   firstpaint: ratio=<ours / bare> gdiplus_ratio=<ours / floor> ours_ms=<ms> bare_ms=<ms>
#     gdiplus_ms=<ms> exe_kib_win32=<KiB> exe_kib_win64=<KiB>   (one line)
# Goals: gdiplus_ratio <= 1.15, each executable <= 1536 KiB.
# Environment: QVX_BENCH_ROUNDS (5), QVX_BENCH_DISPLAY (X display number when DISPLAY is unset, 88).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
rounds=${QVX_BENCH_ROUNDS:-5}
work=$repo/build/bench
py=/usr/bin/python3

scripts/install-deps.sh >/dev/null

# The shipping builds (the program measured, and both sizes), then the helper programs.
scripts/build.sh win64-release win32-release >/dev/null
cmake -S . -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQVX_BUILD_TESTS=ON >/dev/null
cmake --build "$work/build" -j2 --target qvx_firstpaint_launch qvx_firstpaint_bare \
  qvx_firstpaint_gdiplus >/dev/null
launch=$work/build/bench/qvx_firstpaint_launch.exe
bare=$work/build/bench/qvx_firstpaint_bare.exe
gdiplus=$work/build/bench/qvx_firstpaint_gdiplus.exe
# The picture the start view shows first (the default skin's first background).
background="Z:${repo//\//\\}\\res\\skin\\img\\bkg\\default\\bkg1.png"

export QVX_TEST_ROOT=$work/wine-firstpaint
source tests/wine/env.sh
source bench/lib/xvfb.sh
cleanup() {
  exec 7>&- 2>/dev/null || true  # ends the desktop keeper
  tests/wine/prefix.sh stop || true
  bench_xvfb_stop
}
trap cleanup EXIT
bench_xvfb_start 88
tests/wine/prefix.sh ensure
# The pointer in a corner, away from where the windows open: a window shown under the pointer paints
# its hover state right after its first picture, and the watcher would take that later picture as
# the settled one (the installer has hover states, the baselines have none).
xdotool mousemove 0 0
# Wine's desktop process comes and goes with the programs that use windows; Windows' is always
# there. One kept up for the whole bench keeps its start out of every figure.
exec 7> >("$QVX_WINE" "$launch" --hold >/dev/null 2>&1)
sleep 2

# A copy of the Release program with a channel's configuration: two components to install, so the
# window opens on the "start" view as it does for a user.
mkdir -p "$work/firstpaint"
ours=$work/firstpaint/QVXDownloader.exe
cp build/win64-release/bin/QVXDownloader.exe "$ours"
"$QVX_WINE" build/win64-release/bin/QVXChannel.exe append "Z:${ours//\//\\}" supplyid=686 installUI=true \
  installMarket=true title=Orbitale >/dev/null

measure() {  # window name, program and its arguments -> one firstpaint_ms figure
  local out name=$1
  shift
  out=$($py bench/firstpaint_watch.py "$name" -- "$QVX_WINE" "$launch" "$@" 2>/dev/null | sed -n 's/^firstpaint_ms=//p')
  [ -n "$out" ] || { echo "no first-paint figure for $2" >&2; exit 1; }
  echo "$out"
}

ours_ms=()
bare_ms=()
gdiplus_ms=()
# One unmeasured run of each first: Wine's first start of a program maps its DLLs cold, and the
# installer's first run writes its report library and log folder.
measure QVXDownloader "$ours" >/dev/null
measure bare "$bare" >/dev/null
measure gdiplus "$gdiplus" "$background" >/dev/null
for _ in $(seq "$rounds"); do
  ours_ms+=("$(measure QVXDownloader "$ours")")
  bare_ms+=("$(measure bare "$bare")")
  gdiplus_ms+=("$(measure gdiplus "$gdiplus" "$background")")
done
win32_bytes=$(stat -c %s build/win32-release/bin/QVXDownloader.exe)
win64_bytes=$(stat -c %s build/win64-release/bin/QVXDownloader.exe)

$py - "$win32_bytes" "$win64_bytes" "${ours_ms[*]}" "${bare_ms[*]}" "${gdiplus_ms[*]}" <<'PY'
import sys
win32, win64 = int(sys.argv[1]), int(sys.argv[2])
ours, bare, floor = ([float(v) for v in arg.split()] for arg in sys.argv[3:6])


def line(what, times):
    print(f"{what:<41}best {min(times):.1f} ms of {' '.join(f'{v:.1f}' for v in times)}")


line("QVXDownloader.exe (Release, start view):", ours)
line("bare Win32 bitmap window:", bare)
line("GDI+ floor (PNG and one line of text):", floor)
print(f"exe size: win32-release {win32} bytes ({win32 // 1024} KiB), win64-release {win64} bytes ({win64 // 1024} KiB)")
print(f"firstpaint: ratio={min(ours) / min(bare):.2f} gdiplus_ratio={min(ours) / min(floor):.2f} "
      f"ours_ms={min(ours):.0f} bare_ms={min(bare):.0f} gdiplus_ms={min(floor):.0f} "
      f"exe_kib_win32={win32 // 1024} exe_kib_win64={win64 // 1024}")
PY
