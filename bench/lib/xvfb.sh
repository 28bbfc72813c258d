# Sourced by the benchmarks that show windows: an X display of their own (Xvfb) unless DISPLAY is set.
#   bench_xvfb_start <display number>    (QVX_BENCH_DISPLAY overrides it; stopped by bench_xvfb_stop)
bench_xvfb_pid=
bench_xvfb_start() {
  [ -z "${DISPLAY:-}" ] || return 0
  local display=:${QVX_BENCH_DISPLAY:-$1}
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  bench_xvfb_pid=$!
  export DISPLAY=$display
  sleep 1
}
bench_xvfb_stop() {
  [ -n "$bench_xvfb_pid" ] && kill "$bench_xvfb_pid" 2>/dev/null || true
}
