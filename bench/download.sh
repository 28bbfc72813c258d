#!/usr/bin/env bash
# Download throughput on loopback: nginx serves a file (1 GiB by default) over HTTPS with the test
# CA; curl, a bare WinHTTP read loop under Wine, HttpDownload (file written, MD5 computed) and
# HttpDownload with both digests (MD5 and SHA-256, as for a record that lists a "sha256") fetch it in
# turn. Prints each throughput, the peak working set of the HttpDownload processes, and last:
#   download: ratio=<HttpDownload / bare> ratio_sha256=<HttpDownload with both digests / bare>
#             vs_curl=<HttpDownload / curl> peak_ws_mib=<MiB> size_mib=<MiB>
# (one line; a ratio is a throughput over the bare loop's).
# Environment: QVX_BENCH_SIZE_MIB (1024), QVX_BENCH_PORT (19450), QVX_BENCH_ROUNDS (3),
# QVX_BENCH_ARCH (win64, or win32 for the shipping build: its programs run under emulation here, so
# its figures say that a transfer past 4 GiB arrives whole and right, not how fast it would be on
# Windows; for example QVX_BENCH_ARCH=win32 QVX_BENCH_SIZE_MIB=4200 QVX_BENCH_ROUNDS=1).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
size_mib=${QVX_BENCH_SIZE_MIB:-1024}
port=${QVX_BENCH_PORT:-19450}
rounds=${QVX_BENCH_ROUNDS:-3}
arch=${QVX_BENCH_ARCH:-win64}
case "$arch" in
  win64) toolchain=toolchain-mingw64.cmake work=$repo/build/bench ;;
  win32) toolchain=toolchain-mingw32.cmake work=$repo/build/bench32 ;;
  *) echo "QVX_BENCH_ARCH is win64 or win32" >&2; exit 2 ;;
esac
py=/usr/bin/python3
source bench/lib/nginx.sh

scripts/install-deps.sh >/dev/null

# An optimised build of the two programs.
cmake -S . -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DQVX_BUILD_TESTS=ON >/dev/null
cmake --build "$work/build" -j2 --target qvx_http_probe qvx_winhttp_bare qvx_trust_ca >/dev/null

mkdir -p "$work/www" "$work/nginx"
$py tests/fixtures/test_ca.py "$work/ca" >/dev/null
file=$work/www/big.bin
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $((size_mib * 1048576)) ]; then
  head -c $((size_mib * 1048576)) /dev/urandom >"$file"
fi
expected_md5=$(md5sum "$file" | cut -d' ' -f1)
expected_sha256=$(sha256sum "$file" | cut -d' ' -f1)
url=https://localhost:$port/big.bin


export QVX_TEST_ROOT=$work/wine
source tests/wine/env.sh
cleanup() {
  bench_nginx_stop "$work"
  tests/wine/prefix.sh stop || true
  rm -rf "$WINEPREFIX/drive_c/qvx_bench"
}
trap cleanup EXIT
bench_nginx_start "$work" "$port" "$work/www"
tests/wine/prefix.sh ensure
"$QVX_WINE" "$work/build/tests/qvx_trust_ca.exe" "Z:${work//\//\\}\\ca\\ca.pem" >/dev/null

field() { $py -c 'import json,sys; print(json.loads(sys.stdin.read().strip().splitlines()[-1])[sys.argv[1]])' "$1"; }
mbps() { $py -c "import sys; print('%.1f' % ($size_mib * 1.048576 / float(sys.argv[1])))" "$1"; }

# Rounds in turn, the best of each kept: the machine is shared, so the fastest run is the one least
# disturbed by other work.
best() { $py -c 'import sys; print(min(map(float, sys.argv[1:])))' "$@"; }
curl_runs=() bare_runs=() dl_runs=() sha_runs=() peak=0
for round in $(seq "$rounds"); do
  curl_runs+=("$(curl -sS --cacert "$work/ca/ca.pem" -o /dev/null -w '%{time_total}' "$url")")

  bare=$("$QVX_WINE" "$work/build/bench/qvx_winhttp_bare.exe" "$url")
  [ "$(field bytes <<<"$bare")" -eq $((size_mib * 1048576)) ] || { echo "bare loop incomplete: $bare" >&2; exit 1; }
  bare_runs+=("$(field seconds <<<"$bare")")

  # Into the prefix's own C: drive, like a download folder on a local disk.
  rm -rf "$WINEPREFIX/drive_c/qvx_bench" && mkdir -p "$WINEPREFIX/drive_c/qvx_bench"
  dl=$("$QVX_WINE" "$work/build/tests/qvx_http_probe.exe" download "$url" 'C:\qvx_bench\out.bin')
  [ "$(field ok <<<"$dl")" = "True" ] && [ "$(field md5 <<<"$dl")" = "$expected_md5" ] ||
    { echo "HttpDownload failed or wrong MD5: $dl" >&2; exit 1; }
  dl_runs+=("$(field seconds <<<"$dl")")
  peak=$($py -c 'import sys; print(max(int(sys.argv[1]), int(sys.argv[2])))' "$peak" "$(field peak_ws <<<"$dl")")

  rm -rf "$WINEPREFIX/drive_c/qvx_bench" && mkdir -p "$WINEPREFIX/drive_c/qvx_bench"
  sha=$("$QVX_WINE" "$work/build/tests/qvx_http_probe.exe" download "$url" 'C:\qvx_bench\out.bin' sha256)
  [ "$(field ok <<<"$sha")" = "True" ] && [ "$(field md5 <<<"$sha")" = "$expected_md5" ] &&
    [ "$(field sha256 <<<"$sha")" = "$expected_sha256" ] ||
    { echo "HttpDownload with both digests failed or a digest is wrong: $sha" >&2; exit 1; }
  sha_runs+=("$(field seconds <<<"$sha")")
  peak=$($py -c 'import sys; print(max(int(sys.argv[1]), int(sys.argv[2])))' "$peak" "$(field peak_ws <<<"$sha")")
  echo "round $round: curl $(mbps "${curl_runs[-1]}") MB/s, bare WinHTTP $(mbps "${bare_runs[-1]}") MB/s," \
       "HttpDownload $(mbps "${dl_runs[-1]}") MB/s, with SHA-256 $(mbps "${sha_runs[-1]}") MB/s"
done
curl_s=$(best "${curl_runs[@]}") bare_s=$(best "${bare_runs[@]}") dl_s=$(best "${dl_runs[@]}")
sha_s=$(best "${sha_runs[@]}")
echo "curl:         $(mbps "$curl_s") MB/s"
echo "bare WinHTTP: $(mbps "$bare_s") MB/s (peak working set $(( $(field peak_ws <<<"$bare") / 1048576 )) MiB)"
echo "HttpDownload: $(mbps "$dl_s") MB/s (file written, MD5 $expected_md5 checked; peak working set of all rounds)"
echo "HttpDownload with SHA-256: $(mbps "$sha_s") MB/s (MD5 and SHA-256 $expected_sha256 checked)"

$py - "$dl_s" "$sha_s" "$bare_s" "$curl_s" "$peak" "$size_mib" <<'PY'
import sys
dl, sha, bare, curl, peak, size = map(float, sys.argv[1:])
print(f"download: ratio={bare / dl:.2f} ratio_sha256={bare / sha:.2f} vs_curl={curl / dl:.2f}"
      f" peak_ws_mib={peak / 1048576:.1f} size_mib={size:.0f}")
PY
