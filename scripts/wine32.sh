#!/usr/bin/env bash
# Runs one 32-bit Windows program on this machine, as Wine's 32-bit loader
# does:
#
#   scripts/wine32.sh PROGRAM [ARGS...]
#
# Where the kernel runs 32-bit code, that is /usr/lib/wine/wine itself. Where
# it does not (IA32 emulation off: a 32-bit execve fails with "Exec format
# error"), every i386 ELF file of Wine (its 32-bit loader and each 32-bit
# process it starts) runs under qemu-i386, registered for i386 ELF files in a
# private binfmt_misc: one mounted inside a user and mount namespace of the
# program's own (Linux 6.7 or newer allow that). The 64-bit half of Wine
# (wineserver, wine64, the prefix's services) runs natively and serves the
# emulated programs, as on 64-bit Windows. The machine's own binfmt_misc and
# other settings are never touched; the network namespace is the caller's.
#
#   scripts/wine32.sh --how       one line, "native" or "emulated: qemu-i386
#                                 10.0.2"; exit 1 with the reason on stderr
#                                 where neither works
#   scripts/wine32.sh --fetch     the same, fetching qemu-i386 when none is
#                                 at hand
#   scripts/wine32.sh --prepare   the same, and the prefix's syswow64 filled
#
# qemu-i386 must be 8.1 or newer (older ones ignore MAP_FIXED_NOREPLACE, and
# Wine's address-space reservation then takes minutes or hangs). Without one
# at hand the static qemu-i386 of the qemu-user package of the machine's own
# Debian mirror (suite <codename>-backports, else <codename>) is fetched with
# `apt-get download` and a private sources list, and unpacked into
# build/qemu; nothing is installed.
#
# Every run is bounded in time and leaves no process behind: what the program
# started (its child processes, a Wine server it had to start) ends with it.
# A caller that runs several programs at once starts the prefix's server
# first (wineserver -p), as the test command does.
#
# Environment:
#   WINEPREFIX            as for Wine (default ~/.wine)
#   ZORV_WINE32_TIMEOUT   seconds a run may take (default 900); exit 124 after
#   ZORV_WINE32_MODE      native or emulated: no probing (emulated also works
#                         where the kernel runs 32-bit code)
#   ZORV_WINE32_PID_FILE  the program's process id is written here
#   ZORV_QEMU_I386        the qemu-i386 to use
#   ZORV_QEMU_DIR         where a fetched qemu-i386 is kept (default build/qemu)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
loader32=/usr/lib/wine/wine
loader64=/usr/lib/wine/wine64
qemu_dir=${ZORV_QEMU_DIR:-$root/build/qemu}
limit=${ZORV_WINE32_TIMEOUT:-900}
prefix=${WINEPREFIX:-${HOME:-}/.wine}

say() { echo "wine32: $*" >&2; }

# The i386 ELF header (any OS ABI, executables and shared objects), as
# qemu-binfmt-conf.sh registers it.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# --- qemu-i386 -------------------------------------------------------------

# The version of a qemu-i386 that is 8.1 or newer, else nothing.
qemu_version() {
  local v major rest minor
  [ -x "$1" ] || return 1
  v=$("$1" --version 2>/dev/null | sed -n '1s/^.* version \([0-9][0-9]*\.[0-9][0-9]*\(\.[0-9]*\)*\).*/\1/p')
  [ -n "$v" ] || return 1
  major=${v%%.*} rest=${v#*.}
  minor=${rest%%.*}
  [ "$major" -gt 8 ] || { [ "$major" -eq 8 ] && [ "$minor" -ge 1 ]; } || return 1
  echo "$v"
}

qemu=
qemu_ver=
find_qemu() {
  local c
  if [ -n "${ZORV_QEMU_I386:-}" ]; then
    qemu_ver=$(qemu_version "$ZORV_QEMU_I386") ||
      { reason="ZORV_QEMU_I386=$ZORV_QEMU_I386 is not a qemu-i386 8.1 or newer"; return 1; }
    qemu=$ZORV_QEMU_I386
    return 0
  fi
  for c in "$qemu_dir/qemu-i386" "$(command -v qemu-i386)" "$(command -v qemu-i386-static)"; do
    [ -n "$c" ] || continue
    if qemu_ver=$(qemu_version "$c"); then
      qemu=$c
      return 0
    fi
  done
  reason="no qemu-i386 8.1 or newer at hand"
  return 1
}

# The machine's own Debian mirror, from its apt sources in either format
# (one-line sources.list files, deb822 .sources files): the first "deb" entry
# for the release itself or its updates, as "URI<TAB>KEYRING" (the keyring
# only where the entry names one).
apt_etc=${ZORV_APT_ETC:-/etc/apt}
apt_mirror() {
  local codename=$1 f
  {
    for f in "$apt_etc/sources.list" "$apt_etc"/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk -v cn="$codename" '
        $1 == "deb" {
          i = 2; opts = ""
          if ($2 ~ /^\[/) {
            while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } i++ }
          }
          if ($(i + 1) != cn && $(i + 1) != cn "-updates") next
          key = ""
          if (match(opts, /signed-by=[^] ]+/)) key = substr(opts, RSTART + 10, RLENGTH - 10)
          print $i "\t" key
        }' "$f"
    done
    for f in "$apt_etc"/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v cn="$codename" '
        BEGIN { RS = ""; FS = "\n"; IGNORECASE = 1 }
        {
          types = uris = suites = key = ""; enabled = "yes"
          for (n = 1; n <= NF; n++) {
            line = $n
            if (line ~ /^#/) continue
            if (match(line, /^[A-Za-z-]+:/)) {
              name = tolower(substr(line, 1, RLENGTH - 1)); value = substr(line, RLENGTH + 1)
              gsub(/^[ \t]+|[ \t]+$/, "", value)
              if (name == "types") types = value
              else if (name == "uris") uris = value
              else if (name == "suites") suites = value
              else if (name == "signed-by" && value ~ /^\//) key = value
              else if (name == "enabled") enabled = tolower(value)
            }
          }
          if (enabled == "no" || (" " types " ") !~ / deb /) next
          ns = split(suites, s, /[ \t]+/)
          for (k = 1; k <= ns; k++) if (s[k] == cn || s[k] == cn "-updates") {
            split(uris, u, /[ \t]+/); print u[1] "\t" key; next
          }
        }' "$f"
    done
  } | head -n 1
}

# One try: qemu-user (else qemu-user-static) of SUITE from MIRROR, checked
# with KEYRING (apt's own keys where empty); its qemu-i386 kept when it is
# 8.1 or newer. Runs inside fetch_qemu, with $work and $apt set.
fetch_from() {
  local mirror=$1 key=$2 suite=$3 pkg c v deb
  printf 'deb [arch=%s%s] %s %s main\n' "$(dpkg --print-architecture)" "${key:+ signed-by=$key}" \
    "$mirror" "$suite" >"$work/sources.list"
  rm -rf "$work/lists" && mkdir -p "$work/lists/partial"
  timeout 300 "${apt[@]}" update >"$work/apt.log" 2>&1 || { sed 's/^/  /' "$work/apt.log" >&2; return 1; }
  for pkg in qemu-user qemu-user-static; do
    rm -rf "$work/deb" "$work/x" && mkdir -p "$work/deb" "$work/x"
    (cd "$work/deb" && timeout 600 "${apt[@]}" download "$pkg/$suite") >"$work/apt.log" 2>&1 || continue
    deb=$(echo "$work"/deb/*.deb)
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/x" --wildcards './usr/bin/qemu-i386*' 2>/dev/null
    for c in "$work/x/usr/bin/qemu-i386" "$work/x/usr/bin/qemu-i386-static"; do
      [ -f "$c" ] && [ ! -L "$c" ] || continue
      v=$(qemu_version "$c") || continue
      mv "$c" "$qemu_dir/qemu-i386" || return 1
      echo "$pkg $(dpkg-deb -f "$deb" Version) from $mirror $suite" >"$qemu_dir/origin"
      echo "fetched qemu-i386 $v ($pkg from $mirror $suite)" >&2
      return 0
    done
  done
  return 1
}

# Fetches the static qemu-i386 into $qemu_dir: from the machine's own
# mirror, else from deb.debian.org; the release's backports first. Once per
# build tree; runs waiting on the lock meanwhile use what the first fetched.
fetch_qemu() {
  mkdir -p "$qemu_dir" || return 1
  local out rc
  out=$(
    exec 9>>"$qemu_dir/.lock" 2> >(sed 's/^/wine32: /' >&2)
    flock -w 600 9 || { echo "no lock on $qemu_dir/.lock"; exit 1; }
    find_qemu && exit 0
    command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null ||
      { echo "no apt-get and dpkg-deb to fetch qemu-user with"; exit 1; }
    codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || { echo "no release codename in /etc/os-release"; exit 1; }
    work=$(mktemp -d "$qemu_dir/fetch.XXXXXX") || exit 1
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/cache/archives/partial"
    apt=(apt-get -q -o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
      -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Acquire::Languages=none
      -o Acquire::Retries=3)
    [ "$(id -u)" = 0 ] && apt+=(-o APT::Sandbox::User=root)
    IFS=$'\t' read -r own own_key < <(apt_mirror "$codename")
    debian=http://deb.debian.org/debian debian_key=/usr/share/keyrings/debian-archive-keyring.gpg
    [ -f "$debian_key" ] || debian_key=
    for suite in "$codename-backports" "$codename"; do
      if [ -n "${own:-}" ]; then fetch_from "$own" "${own_key:-}" "$suite" && exit 0; fi
      if [ "${own:-}" != "$debian" ] && [ "${own:-}" != "$debian/" ]; then
        fetch_from "$debian" "$debian_key" "$suite" && exit 0
      fi
    done
    echo "no qemu-i386 8.1 or newer in ${own:+$own or }$debian ($codename-backports, $codename)"
    exit 1
  )
  rc=$?
  [ "$rc" -eq 0 ] && find_qemu && return 0
  reason=${out:-fetching qemu-i386 failed}
  return 1
}

# --- how 32-bit programs run here --------------------------------------------

mode=
reason=
decide() {
  if [ ! -x "$loader32" ]; then
    reason="Wine's 32-bit loader $loader32 is not installed (wine32:i386)"
    return 1
  fi
  case "${ZORV_WINE32_MODE:-}" in
    native) mode=native; return 0 ;;
    emulated) ;;
    '')
      if "$loader32" --version >/dev/null 2>&1; then
        mode=native
        return 0
      fi
      ;;
    *) reason="ZORV_WINE32_MODE must be native or emulated"; return 1 ;;
  esac
  mode=emulated
  if ! find_qemu; then
    # A qemu-i386 named by the caller is the one to use, or none.
    [ -z "${ZORV_QEMU_I386:-}" ] && [ "$1" = fetch ] && fetch_qemu || return 1
  fi
  case "$qemu" in *:*) reason="the path of qemu-i386 has a colon: $qemu"; return 1 ;; esac
}

describe() {
  if [ "$mode" = native ]; then echo native; else echo "emulated: qemu-i386 $qemu_ver"; fi
}

# --- one run -----------------------------------------------------------------

self=${BASH_SOURCE[0]}
work=
run_id="$$-$(date +%s%N)"

# The live processes of this run: those in its own user namespace (emulated)
# and those that carry its mark in their environment.
members() {
  local ns= p stat
  [ -s "$work/ns" ] && [ "$mode" = emulated ] && ns=$(cat "$work/ns")
  for p in $({
    grep -lxzF "ZORV_WINE32_RUN=$run_id" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
    [ -z "$ns" ] || stat -L -c '%i %n' /proc/[0-9]*/ns/user 2>/dev/null |
      awk -v ns="$ns" '$1 == ns { split($2, p, "/"); print p[3] }'
  } | sort -u); do
    [ "$p" != $$ ] || continue
    read -r stat <"/proc/$p/stat" 2>/dev/null || continue
    stat=${stat##*) }
    [ "${stat:0:1}" != Z ] && echo "$p"
  done
}

# Whatever is left ends: a moment to end on its own (a server that had to be
# started goes when its last program has), then TERM, then KILL.
sweep() {
  local pids i sig
  for sig in none TERM KILL; do
    pids=$(members)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    [ "$sig" = none ] || kill -s "$sig" $pids 2>/dev/null
    for i in $(seq 1 30); do
      sleep 0.1
      pids=$(members)
      [ -n "$pids" ] || return 0
      [ "$sig" = none ] && [ "$i" -ge 20 ] && break
    done
  done
  say "processes left behind: $(echo $pids)"
}

child=
on_signal() {
  [ -z "$child" ] || kill -TERM "$child" 2>/dev/null
}

# run PROGRAM ARGS...: the program's exit status.
run() {
  local rc
  work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-wine32-XXXXXX") || return 125
  trap on_signal TERM INT HUP
  if [ "$mode" = emulated ]; then
    ZORV_WINE32_RUN=$run_id timeout -k 10 "$limit" unshare --user --map-root-user --mount -- \
      bash "$self" --in-namespace "$work" "$qemu" "$(id -u)" "$(id -g)" "$@" <&0 &
  else
    ZORV_WINE32_RUN=$run_id timeout -k 10 "$limit" bash "$self" --exec "$work" "$@" <&0 &
  fi
  child=$!
  if [ -n "${ZORV_WINE32_PID_FILE:-}" ]; then
    for _ in $(seq 1 200); do
      [ -s "$work/pid" ] && break
      kill -0 "$child" 2>/dev/null || break
      sleep 0.01
    done
    [ -s "$work/pid" ] && cp "$work/pid" "$ZORV_WINE32_PID_FILE"
  fi
  while :; do
    wait "$child"
    rc=$?
    kill -0 "$child" 2>/dev/null || break
  done
  trap - TERM INT HUP
  [ "$rc" -ne 124 ] || say "${2:-$1} did not end within ${limit}s (ZORV_WINE32_TIMEOUT)"
  sweep
  rm -rf "$work"
  return "$rc"
}

# The prefix's syswow64 (emulated only): a win64 prefix made where the kernel
# runs no 32-bit code has none, and every 32-bit program then fails to load
# kernel32.dll. wineboot fills it when its 32-bit parts can run; registry
# values already set are kept. A missing prefix is made the same way.
prepare_prefix() {
  local wow=$prefix/drive_c/windows/syswow64/kernel32.dll rc
  [ "$mode" = emulated ] && [ ! -f "$wow" ] || return 0
  mkdir -p "$prefix" || return 1
  (
    flock -w 600 9 || { say "no lock on $prefix/.zorv-wine32.lock"; exit 1; }
    [ -f "$wow" ] && exit 0
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES-mscoree,mshtml=}
    if [ -f "$prefix/system.reg" ]; then
      say "filling the syswow64 folder of $prefix (once per prefix)"
      export WINEBOOTSTRAPMODE=1
      set -- "$loader64" wineboot -u
    else
      say "making the prefix $prefix"
      set -- "$loader64" wineboot -i
    fi
    # wineboot, and a server it had to start, end before the lock goes (the
    # server keeps the registry when told to end).
    run "$@" >/dev/null 2>&1
    rc=$?
    [ -f "$wow" ] || { say "wineboot (exit $rc) left no $wow"; exit 1; }
  ) 9>>"$prefix/.zorv-wine32.lock"
}

case "${1:-}" in
  --in-namespace)
    # Inside the new user and mount namespace: the private binfmt_misc with
    # qemu-i386 for i386 ELF files, then the program (through --exec).
    work=$2 q=$3 uid=$4 gid=$5
    shift 5
    if ! err=$(mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>&1); then
      say "no private binfmt_misc here (Linux 6.7 or newer allow one in a user namespace): $err"
      exit 125
    fi
    if ! printf '%s' ":zorv-i386:M::$magic:$mask:$q:POC" >/proc/sys/fs/binfmt_misc/register; then
      say "cannot register qemu-i386 in the private binfmt_misc"
      exit 125
    fi
    if [ "$uid" != 0 ]; then
      # Back to the caller's own user id, which Wine checks against the
      # prefix and its server folder.
      exec unshare --user --map-user="$uid" --map-group="$gid" -- bash "$self" --exec "$work" "$@"
    fi
    exec bash "$self" --exec "$work" "$@"
    ;;
  --exec)
    # The run's user namespace and the program's process id (Wine keeps it).
    stat -L -c %i /proc/self/ns/user >"$2/ns"
    echo $$ >"$2/pid"
    shift 2
    exec "$@"
    ;;
  '' | -h | --help)
    sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  --how | --fetch | --prepare)
    if [ "$1" = --how ]; then decide probe; else decide fetch; fi || { say "$reason"; exit 1; }
    if [ "$mode" = emulated ]; then
      # The whole chain once: the 32-bit loader under qemu-i386.
      limit=60
      run "$loader32" --version >/dev/null ||
        { say "Wine's 32-bit loader does not start under qemu-i386 $qemu_ver (exit $?)"; exit 1; }
      if [ "$1" = --prepare ]; then
        limit=${ZORV_WINE32_TIMEOUT:-600}
        prepare_prefix || exit 1
      fi
    fi
    describe
    ;;
  *)
    decide fetch || { say "32-bit Windows programs cannot run here: $reason"; exit 125; }
    # Wine's own options (--version, --help) need no prefix.
    case "$1" in
      -*) ;;
      *) prepare_prefix || exit 125 ;;
    esac
    run "$loader32" "$@"
    exit $?
    ;;
esac
