#!/bin/sh
# The main job: builds the driver, the converter simulator and the host
# harness, then, inside a private network namespace, starts the simulator on
# 127.0.0.1, points the driver's ZORV_IP at it and runs one S7 exchange
# through the driver: open, connect to station 2, receive, Setup
# Communication, Read Var of DB1, the station table, reset and close.
#
#   scripts/demo.sh           native Linux build (ZORV_MPI.so)
#   scripts/demo.sh --wine    64-bit Windows build (ZORV_MPI.dll) under Wine
#   scripts/demo.sh --wine32  32-bit Windows build under Wine, through
#                             scripts/wine32.sh (under qemu-i386 where the
#                             kernel runs no 32-bit code)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
mode=linux
inner=no
for arg in "$@"; do
  case "$arg" in
    --wine) mode=wine ;;
    --wine32) mode=wine32 ;;
    --in-namespace) inner=yes ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "demo.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

steps=open,connect:2,receive,setup-comm,read:db1:0:16,info26,reset,close
sim="$root/build/linux/tools/converter_sim/zorv_converter_sim"
work="$root/build/demo"

if [ "$inner" = no ]; then
  if [ -f "$root/scripts/install_deps.sh" ]; then
    bash "$root/scripts/install_deps.sh"
  fi
  cd "$root"
  # The simulator always runs natively; the driver and host in the chosen build.
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j2 --target zorv_converter_sim zorv_host ZORV_MPI
  if [ "$mode" = wine ]; then
    cmake --preset win64 >/dev/null
    cmake --build --preset win64 -j2 --target zorv_host ZORV_MPI
  fi
  if [ "$mode" = wine32 ]; then
    cmake --preset win32 >/dev/null
    cmake --build --preset win32 -j2 --target zorv_host ZORV_MPI
    # A qemu-i386 fetched now, while the network is still there.
    echo "32-bit Windows programs: $(bash "$root/scripts/wine32.sh" --fetch)"
  fi
  mkdir -p "$work"
  # Sockets only inside a namespace of our own: nothing leaves this machine.
  if [ "$(id -u)" = 0 ]; then ns="unshare -n"; else ns="unshare -rn"; fi
  args="--in-namespace"
  [ "$mode" = linux ] || args="$args --$mode"
  exec $ns sh -c 'ip link set lo up && exec sh "$0" '"$args" "$0"
fi

# From here on: inside the private network namespace.
ready="$work/sim.ready"
log="$work/sim.log"
rm -f "$ready"
"$sim" --address 127.0.0.1 --stations 2 --verbose --ready-file "$ready" >"$log" 2>&1 &
simpid=$!
stop_sim() {
  kill "$simpid" 2>/dev/null || true
  wait "$simpid" 2>/dev/null || true
}
trap stop_sim EXIT INT TERM

# Wait for the simulator's ready signal (bounded; a dead simulator ends it).
tries=0
while [ ! -s "$ready" ]; do
  if ! kill -0 "$simpid" 2>/dev/null; then
    echo "demo.sh: the converter simulator stopped before it was ready:" >&2
    cat "$log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 400 ]; then
    echo "demo.sh: no ready signal from the converter simulator" >&2
    exit 1
  fi
  sleep 0.025
done
echo "converter simulator ready on 127.0.0.1 (station 2)"

status=0
if [ "$mode" = linux ]; then
  export ZORV_REGISTRY="$work/registry.sqlite"
  export ZORV_DRIVE_ROOT="$work/drives"
  host="$root/build/linux/tools/host_harness/zorv_host"
  "$host" --set-registry ZORV_IP=127.0.0.1
  "$host" --driver "$root/build/linux/driver/ZORV_MPI.so" --steps "$steps" || status=$?
else
  # One win64 prefix for both builds: it runs 32-bit programs too (WoW64).
  export WINEPREFIX="$work/wine64"
  export WINEDEBUG=-all
  # A new prefix has nothing to offer for download without these engines.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export ZORV_RECORD_BOXES=1
  # The 64-bit loader itself: the wine wrapper may pick the 32-bit one, which
  # some kernels cannot run. 32-bit programs run through scripts/wine32.sh.
  wine64=/usr/lib/wine/wine64
  if [ "$mode" = wine ]; then
    bin="$root/build/win64" run="$wine64"
  else
    bin="$root/build/win32" run="$root/scripts/wine32.sh"
  fi
  cp "$bin/driver/ZORV_MPI.dll" "$bin/tools/host_harness/"
  cd "$bin/tools/host_harness"
  trap 'stop_sim; /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT INT TERM
  "$wine64" wineboot -i >/dev/null 2>&1 || true
  # The prefix's server stays up between the programs.
  /usr/lib/wine/wineserver -w
  /usr/lib/wine/wineserver -p
  "$wine64" wineboot >/dev/null 2>&1 || true
  [ "$mode" = wine ] || "$run" --prepare >/dev/null
  "$run" zorv_host.exe --set-registry ZORV_IP=127.0.0.1
  "$run" zorv_host.exe --driver ZORV_MPI.dll --steps "$steps" || status=$?
fi

[ "$mode" = linux ] || { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
echo "--- converter simulator log ---"
stop_sim
trap - EXIT INT TERM
cat "$log"
exit "$status"
