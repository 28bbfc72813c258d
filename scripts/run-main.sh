#!/usr/bin/env bash
# The main job: builds the test preset and runs one whole installation with the real window in a
# fresh Wine prefix against local HTTPS servers (see README "The main job").
# Usage: scripts/run-main.sh [--silent] [--lang <code>]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh win64-test
exec /usr/bin/python3 scripts/run_main.py "$@"
