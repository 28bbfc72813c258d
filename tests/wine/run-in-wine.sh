#!/usr/bin/env bash
# Runs a Windows program in the hermetic test prefix (used by ctest as the cross-compiling emulator).
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
"$here/prefix.sh" ensure >&2 || exit 1
exec "$QVX_WINE" "$@"
