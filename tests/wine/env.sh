# Sourced: the environment of the hermetic test prefix. QVX_TEST_ROOT selects it
# (default: build/wine under the source tree).
_qvx_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export QVX_TEST_ROOT=${QVX_TEST_ROOT:-$_qvx_src/build/wine}
# New prefixes are copies of this one (tests/wine/prefix.sh).
export QVX_WINE_TEMPLATE=${QVX_WINE_TEMPLATE:-$_qvx_src/build/wine-template}
export WINEPREFIX=$QVX_TEST_ROOT/prefix
export HOME=$QVX_TEST_ROOT/home
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export QVX_WINE=/usr/lib/wine/wine64
export QVX_WINESERVER=/usr/lib/wine/wineserver
unset _qvx_src
