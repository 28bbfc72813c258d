#!/usr/bin/env bash
# Creates the hermetic test prefix (once) and starts a persistent wineserver for it.
#   prefix.sh ensure   create if missing, start the server
#   prefix.sh stop     stop the server (wineserver -k)
#   prefix.sh reset    remove and create anew
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"

start_server() {
  # Lingers 60 s after its last client, so a forgotten stop cannot hang CI forever. When it was
  # not running, start Wine's background services here with their output detached, or they would
  # hold the caller's pipes open (ctest waits for those to close).
  if "$QVX_WINESERVER" -p60 >/dev/null 2>&1 </dev/null 9>&-; then
    "$QVX_WINE" cmd /c exit >/dev/null 2>&1 </dev/null 9>&- || true
  fi
}

create() {
  mkdir -p "$QVX_TEST_ROOT" "$HOME"
  rm -rf "$WINEPREFIX"
  start_server
  "$QVX_WINE" wineboot -i >/dev/null 2>&1 </dev/null 9>&-
  "$QVX_WINE" regedit /S "$(winepath_of "$here/prefix.reg")" >/dev/null 2>&1 </dev/null
  "$QVX_WINESERVER" -w
  start_server
  touch "$QVX_TEST_ROOT/.ready"
}

winepath_of() { echo "Z:${1//\//\\}"; }

case "${1:-ensure}" in
  ensure)
    exec 9>"${QVX_TEST_ROOT}.lock" 2>/dev/null || { mkdir -p "$(dirname "$QVX_TEST_ROOT")"; exec 9>"${QVX_TEST_ROOT}.lock"; }
    flock 9
    if [ -f "$QVX_TEST_ROOT/.ready" ] && [ -d "$WINEPREFIX" ]; then start_server; else create; fi
    ;;
  reset)
    "$QVX_WINESERVER" -k >/dev/null 2>&1 || true
    rm -rf "$QVX_TEST_ROOT"
    create
    ;;
  stop)
    "$QVX_WINESERVER" -k >/dev/null 2>&1 || true
    ;;
  *) echo "usage: $0 ensure|reset|stop" >&2; exit 2 ;;
esac
