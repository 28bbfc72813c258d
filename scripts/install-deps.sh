#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmark need on Debian 12. Idempotent.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
pkgs=(
  cmake ninja-build make git ccache
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
  mingw-w64-tools libz-mingw-w64-dev
  wine64 wine xvfb xauth imagemagick xdotool xclip
  python3 python3-pytest python3-pytest-timeout python3-pil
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

# The shipping build is 32-bit. This kernel may refuse 32-bit code of its own, so 32-bit Wine runs
# under qemu's user-mode emulation, registered for i386 ELF files through binfmt_misc. Debian 12's
# own qemu (7.2) takes about 50 s to start each 32-bit Wine process; the backports one starts it in
# half a second. Debian's packages do not register i386 on amd64, so it is registered here, and
# again after every restart of the machine (the registration lives in the kernel only).
binfmt=/proc/sys/fs/binfmt_misc
i386_runs() {
  [ -e "$binfmt/qemu-i386" ] && grep -q '^enabled' "$binfmt/qemu-i386" && [ -x /usr/libexec/qemu-binfmt/i386-binfmt-P ]
}
if ! i386_runs || ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      >/etc/apt/sources.list.d/qvx-backports.sources
  fi
  if [ ! -x /usr/libexec/qemu-binfmt/i386-binfmt-P ]; then
    apt-get update -qq
    apt-get install -y -qq -t bookworm-backports --no-install-recommends qemu-user
  fi
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" || {
    echo "install-deps: cannot mount binfmt_misc: this machine cannot run the 32-bit build's tests" >&2; exit 1; }
  if [ ! -e "$binfmt/qemu-i386" ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/libexec/qemu-binfmt/i386-binfmt-P:PF' \
      >"$binfmt/register" || {
      echo "install-deps: cannot register qemu for i386 programs: this machine cannot run the 32-bit build's tests" >&2; exit 1; }
  fi
  echo 1 >"$binfmt/qemu-i386"
  if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends wine32:i386
  fi
  i386_runs || { echo "install-deps: i386 programs are not registered with qemu" >&2; exit 1; }
fi
