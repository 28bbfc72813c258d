#!/usr/bin/env bash
# The main job: builds the installer and runs it end to end in a fresh Wine prefix against local
# HTTPS servers (test CA trusted in that prefix only), then prints its log and the reports received.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh win64-test
exec /usr/bin/python3 scripts/run_main.py
