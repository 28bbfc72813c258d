#!/usr/bin/env bash
# Creates the hermetic test prefix (once) and starts a persistent wineserver for it.
#   prefix.sh ensure     create if missing, start the server
#   prefix.sh stop       stop the server (wineserver -k)
#   prefix.sh reset      remove and create anew
#   prefix.sh template   make the template prefix anew (scripts/test.sh does this once per run)
# A new prefix is a copy of a template prefix (wineboot and prefix.reg, made once and kept in
# QVX_WINE_TEMPLATE): a copy takes a second or two where wineboot takes ten or more. Each copy gets
# its own home folder and MachineGuid, as a prefix of its own would.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"

# The command line of the wineserver of this prefix, when one runs (a server works in its own
# folder, named after the prefix's device and inode).
server_args() {
  local dir cwd
  dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  find /proc/[0-9]*/cwd -maxdepth 0 -lname "*/$dir" 2>/dev/null | while read -r cwd; do
    tr '\0' ' ' <"${cwd%/cwd}/cmdline" 2>/dev/null | grep -m1 wineserver || true
  done
}

start_server() {
  # Lingers 60 s after its last client, so a forgotten stop cannot hang CI forever. When it was
  # not running, start Wine's background services here with their output detached, or they would
  # hold the caller's pipes open (ctest waits for those to close).
  # A server that a Wine program started for itself (after a stop) has Debian's wrapper's -p0: it
  # ends about a second after its last client, and a program that starts meanwhile lands in its
  # shutdown and may never run. -p60 cannot start beside it (it returns 2 while any server holds
  # the prefix): wait that one out, and end it when a client keeps it past the bound.
  local try
  for try in 1 2 3 4 5; do
    if "$QVX_WINESERVER" -p60 >/dev/null 2>&1 </dev/null 9>&- 8>&-; then
      "$QVX_WINE" cmd /c exit >/dev/null 2>&1 </dev/null 9>&- 8>&- || true
      return 0
    fi
    case "$(server_args)" in
      *" -p60 "*) return 0 ;;
    esac
    if ! timeout 30 "$QVX_WINESERVER" -w >/dev/null 2>&1 </dev/null 9>&- 8>&-; then
      echo "prefix.sh: a wineserver without -p60 still serves $WINEPREFIX after 30 s: ending it" >&2
      "$QVX_WINESERVER" -k >/dev/null 2>&1 </dev/null 9>&- 8>&- || true
    fi
  done
  echo "prefix.sh: no lasting wineserver for $WINEPREFIX (another one keeps starting)" >&2
  return 1
}

winepath_of() { echo "Z:${1//\//\\}"; }

# What the template is made of: a change to any of these makes a stale template.
template_stamp() {
  # A prefix booted before 32-bit Wine was installed has no 32-bit half (SysWOW64): say which.
  { "$QVX_WINE" --version; cat "$here/prefix.reg"; declare -f make_template
    ls -d /usr/lib/i386-linux-gnu/wine/i386-windows; } 2>/dev/null | md5sum | cut -d' ' -f1
}

# Boots a prefix and applies prefix.reg, in the template's place; its wineserver has ended (and
# written the registry files) when this returns.
make_template() {
  local tpl=$QVX_WINE_TEMPLATE
  rm -rf "$tpl"
  mkdir -p "$tpl/home"
  (
    export WINEPREFIX=$tpl/prefix HOME=$tpl/home
    "$QVX_WINE" wineboot -i >/dev/null 2>&1 </dev/null 9>&- 8>&-
    "$QVX_WINE" regedit /S "$(winepath_of "$here/prefix.reg")" >/dev/null 2>&1 </dev/null 9>&- 8>&-
    "$QVX_WINESERVER" -w
  )
  template_stamp >"$tpl/.stamp"
}

# Makes the template when it is missing or stale (or always, with "fresh"); one maker at a time.
ensure_template() {
  mkdir -p "$(dirname "$QVX_WINE_TEMPLATE")"
  exec 8>"${QVX_WINE_TEMPLATE}.lock"
  flock 8
  if [ "${1:-}" = fresh ] || [ ! -d "$QVX_WINE_TEMPLATE/prefix" ] ||
     [ "$(cat "$QVX_WINE_TEMPLATE/.stamp" 2>/dev/null)" != "$(template_stamp)" ]; then
    make_template
  fi
}

create() {
  mkdir -p "$QVX_TEST_ROOT" "$HOME"
  "$QVX_WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  ensure_template
  cp -a "$QVX_WINE_TEMPLATE/prefix" "$WINEPREFIX"
  flock -u 8
  # The user's folders (Desktop, Documents …) are links to the home folder: to this prefix's own.
  local link target tpl_home=$QVX_WINE_TEMPLATE/home
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    case "$target" in
      "$tpl_home"|"$tpl_home"/*) ln -sfn "$HOME${target#"$tpl_home"}" "$link" ;;
    esac
  done < <(find "$WINEPREFIX" -type l -print0)
  # The installation's identity is its own (the report library reads it as the machine's).
  sed -i "s/^\"MachineGuid\"=\"[^\"]*\"/\"MachineGuid\"=\"$(cat /proc/sys/kernel/random/uuid)\"/" \
    "$WINEPREFIX/system.reg"
  start_server
  touch "$QVX_TEST_ROOT/.ready"
}

case "${1:-ensure}" in
  ensure)
    { exec 9>"${QVX_TEST_ROOT}.lock"; } 2>/dev/null || { mkdir -p "$(dirname "$QVX_TEST_ROOT")"; exec 9>"${QVX_TEST_ROOT}.lock"; }
    flock 9
    if [ -f "$QVX_TEST_ROOT/.ready" ] && [ -d "$WINEPREFIX" ]; then start_server; else create; fi
    ;;
  reset)
    "$QVX_WINESERVER" -k >/dev/null 2>&1 || true
    rm -rf "$QVX_TEST_ROOT"
    create
    ;;
  template)
    ensure_template fresh
    ;;
  stop)
    "$QVX_WINESERVER" -k >/dev/null 2>&1 || true
    ;;
  *) echo "usage: $0 ensure|reset|template|stop" >&2; exit 2 ;;
esac
