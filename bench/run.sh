#!/usr/bin/env bash
# Runs every benchmark in bench/ (download.sh, install.sh, firstpaint.sh, and any other bench/*.sh
# but this one; what the benchmarks share lives in bench/lib/) and measures the release executables, then prints a summary: the date, the machine
# and each benchmark's figure line (its last line starting with "<name>:"), ready for the README's
# Benchmarks section. Each benchmark's whole output goes to build/bench/logs/<name>.log as well.
# Non-zero when a benchmark failed; the others still run.
#   bench/run.sh                 every benchmark
#   bench/run.sh download        only the named ones
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
logs=$repo/build/bench/logs
mkdir -p "$logs"

# The known benchmarks first, in this order, then whatever else is there.
names=()
if [ $# -gt 0 ]; then
  names=("$@")
else
  for n in download install firstpaint; do [ -x "bench/$n.sh" ] && names+=("$n"); done
  for f in bench/*.sh; do
    n=$(basename "$f" .sh)
    case " run ${names[*]} " in *" $n "*) ;; *) names+=("$n") ;; esac
  done
fi

status=0
figures=()
for n in "${names[@]}"; do
  script=bench/$n.sh
  if [ ! -f "$script" ]; then
    echo "== $n: no $script" >&2; figures+=("$n: missing"); status=1; continue
  fi
  echo "== $n"
  start=$(date +%s)
  bash "$script" 2>&1 | tee "$logs/$n.log"
  rc=${PIPESTATUS[0]}
  secs=$(( $(date +%s) - start ))
  line=$(grep -E "^$n: " "$logs/$n.log" | tail -n 1)
  if [ "$rc" -ne 0 ]; then
    figures+=("$n: FAILED (exit $rc after ${secs} s; see $logs/$n.log)"); status=1
  elif [ -z "$line" ]; then
    figures+=("$n: no figure line (see $logs/$n.log)"); status=1
  else
    figures+=("$line")
  fi
done

# The size of what users download: the release executables, stripped, before any configuration
# block is appended.
echo "== exe size"
size_line="exe_size:"
for preset in win32-release win64-release; do
  if scripts/build.sh "$preset" >"$logs/build-$preset.log" 2>&1; then
    bytes=$(stat -c %s "build/$preset/bin/QVXDownloader.exe")
    size_line+=" ${preset//-/_}_bytes=$bytes"
  else
    size_line+=" ${preset//-/_}=FAILED"; status=1
  fi
done
figures+=("$size_line")

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
echo
echo "== summary"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')  commit: $(git rev-parse --short HEAD 2>/dev/null || echo none)"
echo "machine: ${cpu:-unknown CPU}, $(nproc) cores, $mem, $(. /etc/os-release && echo "$PRETTY_NAME"), $(/usr/lib/wine/wine64 --version 2>/dev/null || echo 'no wine')"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${figures[@]}"
exit $status
