#!/usr/bin/env bash
# A clean install through the component pipeline against HttpDownload fetching the same files back
# to back in one process. nginx serves the component list and six packages (100 MiB each by
# default) over HTTPS with the test CA; the pipeline runs in the console driver, configured like the
# program. Its figure leaves out the time its package and installer processes ran (the pipeline
# measures each from its start to its exit), so what remains is the pipeline's own work: the list,
# the downloads, the checks and the waits between stages. Last line:
#   install: ratio=<R> components=6 size_mib=<MiB each>
# where R = (pipeline wall time - child process time) / back-to-back downloads' wall time, the best
# of each side over the rounds. Goal: R <= 1.15.
# Environment: QVX_BENCH_SIZE_MIB (100), QVX_BENCH_PORT_BASE (19460), QVX_BENCH_ROUNDS (3).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
size_mib=${QVX_BENCH_SIZE_MIB:-100}
base=${QVX_BENCH_PORT_BASE:-19460}
rounds=${QVX_BENCH_ROUNDS:-3}
port=$((base + 1))  # the primary list server of a build with this port base
work=$repo/build/bench-install
py=/usr/bin/python3
source bench/lib/nginx.sh

scripts/install-deps.sh >/dev/null

# An optimised build whose list server is the local nginx.
cmake -S . -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQVX_BUILD_TESTS=ON -DQVX_TEST_PORT_BASE="$base" >/dev/null
cmake --build "$work/build" -j2 --target qvx_component_driver qvx_download_series qvx_trust_ca QVXChannel \
  qvx_fixture_package qvx_fixture_unfurl qvx_fixture_store >/dev/null

mkdir -p "$work/nginx"
$py tests/fixtures/test_ca.py "$work/ca" >/dev/null
summary=$work/catalog.json
if [ ! -f "$summary" ] || [ "$(cat "$work/size" 2>/dev/null)" != "$size_mib" ]; then
  rm -rf "$work/www"
  $py tests/fixtures/catalog.py "$work/www" "https://localhost:$port" --size-mib "$size_mib" \
    --tools "$work/build/tests" >"$summary"
  echo "$size_mib" >"$work/size"
fi
mapfile -t urls < <($py -c 'import json,sys; [print(c["url"]) for c in json.load(open(sys.argv[1]))["components"]]' "$summary")


export QVX_TEST_ROOT=$work/wine
source tests/wine/env.sh
area=$WINEPREFIX/drive_c/qvx_bench
cleanup() {
  bench_nginx_stop "$work"
  tests/wine/prefix.sh stop || true
  rm -rf "$area"
}
trap cleanup EXIT
bench_nginx_start "$work" "$port" "$work/www"
tests/wine/prefix.sh ensure
"$QVX_WINE" "$work/build/tests/qvx_trust_ca.exe" "Z:${work//\//\\}\\ca\\ca.pem" >/dev/null

# The driver, configured like the program: every component enabled.
driver=$work/qvx_component_driver.exe
cp "$work/build/tests/qvx_component_driver.exe" "$driver"
"$QVX_WINE" "$work/build/bin/QVXChannel.exe" append "Z:${driver//\//\\}" supplyid=686 installMarket=true \
  installUI=true installVDI=true installVDI71=true installRootfs=true installCradle=true >/dev/null

reg32() { "$QVX_WINE" reg "$@" /reg:32 >/dev/null 2>&1 || true; }
best() { $py -c 'import sys; print(min(map(float, sys.argv[1:])))' "$@"; }
pipe_runs=() series_runs=()
run_pipeline() {
  out=$("$QVX_WINE" "$driver" - --install-path 'C:\qvx_bench\inst\')
  end=$(grep '^end ' <<<"$out")
  grep -q ' code=0 ' <<<"$end" || { echo "pipeline run failed: $out" >&2; exit 1; }
  pipe_runs+=("$($py -c 'import sys; f=dict(p.split("=") for p in sys.argv[1].split()[1:]); print((int(f["wall_us"]) - int(f["child_us"])) / 1e6)' "$end")")
}
run_series() {
  series=$("$QVX_WINE" "$work/build/bench/qvx_download_series.exe" 'C:\qvx_bench\series' "${urls[@]}")
  [ "$($py -c 'import json,sys; print(json.loads(sys.argv[1])["ok"])' "$series")" = "True" ] ||
    { echo "downloads failed: $series" >&2; exit 1; }
  series_runs+=("$($py -c 'import json,sys; print(json.loads(sys.argv[1])["seconds"])' "$series")")
}
for round in $(seq "$rounds"); do
  # A clean machine: no product keys, empty download and install folders.
  for key in 'HKLM\Software\Norvane' 'HKLM\Software\AndroidCradle' 'HKCU\Software\Norvane'; do reg32 delete "$key" /f; done
  rm -rf "$area" && mkdir -p "$area/dl" "$area/series" && sync
  reg32 add 'HKCU\Software\Norvane\Kestrova' /v TempPath /t REG_SZ /d 'C:\qvx_bench\dl\' /f
  # The two sides take turns going first, so that neither always meets the disk still busy with the
  # other's files.
  if ((round % 2)); then run_pipeline; run_series; else run_series; run_pipeline; fi
  echo "round $round: pipeline without child processes ${pipe_runs[-1]} s ($end), back-to-back downloads ${series_runs[-1]} s"
done
pipe_s=$(best "${pipe_runs[@]}") series_s=$(best "${series_runs[@]}")
$py -c "import sys; print(f'install: ratio={float(sys.argv[1]) / float(sys.argv[2]):.2f} components=6 size_mib={sys.argv[3]}')" \
  "$pipe_s" "$series_s" "$size_mib"
