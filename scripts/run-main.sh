#!/usr/bin/env bash
# The main job: builds the installer and runs it end to end in a fresh Wine prefix, then prints its log.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/install-deps.sh
scripts/build.sh win64-test
export QVX_TEST_ROOT=$repo/build/wine-main
trap 'tests/wine/prefix.sh stop || true' EXIT
tests/wine/prefix.sh reset
source tests/wine/env.sh
"$QVX_WINE" build/win64-test/bin/QVXDownloader.exe
echo "== exit code $?"
log=$(ls -t "$WINEPREFIX"/drive_c/users/*/Temp/GameDownloadLog/QVXDownloader_*.log | head -1)
echo "== $log"
cat "$log"
