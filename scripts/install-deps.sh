#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmark need on Debian 12. Idempotent.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
pkgs=(
  cmake ninja-build make git
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
  mingw-w64-tools libz-mingw-w64-dev
  wine64 wine xvfb xauth imagemagick xdotool
  python3 python3-pytest python3-pil
  nlohmann-json3-dev googletest
  locales-all fonts-noto-cjk fonts-thai-tlwg fonts-dejavu-core
  openssl osslsigncode nginx-light curl
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
