#!/usr/bin/env bash
# A list server that sends 200 MiB bodies (with a Content-Length, then without one), and the same
# program with the real list after them: the silent test-build program (build/win64-test) run by
# tests/e2e/test_windows.py's 200 MiB list test, which checks what the program does (code 2, the
# bodies not read to their end) and hands its measurements over through QVX_BENCH_FIGURES. Prints
# the seconds each run took and its peak working set, and last:
#   list_flood: took_s_length=<s> took_s_close=<s> took_s_normal=<s> peak_mib_length=<MiB>
#     peak_mib_close=<MiB> peak_mib_normal=<MiB>   (one line)
# Goals: each 200 MiB run under 20 s; each of their peaks within 64 MiB of the normal run's.
# Environment: QVX_BENCH_DISPLAY (X display number when DISPLAY is unset, 89).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
work=$repo/build/bench
py=/usr/bin/python3
mkdir -p "$work"

scripts/install-deps.sh >/dev/null
scripts/build.sh win64-test >/dev/null

source bench/lib/xvfb.sh
cleanup() {
  QVX_TEST_ROOT=$repo/build/win64-test/e2e-wine tests/wine/prefix.sh stop || true
  bench_xvfb_stop
}
trap cleanup EXIT
bench_xvfb_start 89

figures=$work/list_flood.jsonl
rm -f "$figures"
QVX_BENCH_FIGURES=$figures $py -m pytest -q -p no:cacheprovider tests/e2e/test_windows.py \
  -k test_a_list_server_sending_200_mib
$py - "$figures" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    figures = json.loads(f.read().splitlines()[-1])
for case in ("length", "close", "normal"):
    print(f"{case}: {figures[f'took_s_{case}']:.1f} s, peak working set {figures[f'peak_bytes_{case}'] / 2**20:.1f} MiB")
print("list_flood: " + " ".join([f"took_s_{c}={figures[f'took_s_{c}']:.1f}" for c in ("length", "close", "normal")]
                                + [f"peak_mib_{c}={figures[f'peak_bytes_{c}'] / 2**20:.1f}"
                                   for c in ("length", "close", "normal")]))
PY
