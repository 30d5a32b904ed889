#!/bin/sh
# The real dialog under Wine against converter simulators on loopback:
# information answers with bus mode byte 1, 0 and 2, and an address where
# nothing listens.
#   wine_dialog.sh SIMULATOR WINE dialog_window_tests.exe BITS
# Exits 77 (skipped) where 32-bit Windows programs cannot run.
set -eu
sim=$1
wine=$2
exe=$3
bits=$4

if [ "$bits" = 32 ] && ! "$wine" --version >/dev/null 2>&1; then
  echo "32-bit Windows programs cannot run here: skipped"
  exit 77
fi

base=127.0.8
[ "$bits" = 32 ] && base=127.0.9
work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-wine-dialog-XXXXXX")
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

start_sim() {  # ADDRESS MODE
  "$sim" --address "$1" --stations 2 --bus-mode "$2" --ready-file "$work/ready-$2" \
    >"$work/sim-$2.log" 2>&1 &
  pids="$pids $!"
  tries=0
  while [ ! -s "$work/ready-$2" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 400 ] || { cat "$work/sim-$2.log"; echo "simulator not ready"; exit 1; }
    sleep 0.025
  done
}
start_sim "$base.1" 1
start_sim "$base.2" 0
start_sim "$base.3" 2

export ZORV_SIM_MPI="$base.1" ZORV_SIM_DP="$base.2" ZORV_SIM_MODE2="$base.3"
export ZORV_SIM_REFUSED="$base.4"
export WINEDEBUG=-all ZORV_RECORD_BOXES=1
"$wine" "$exe"
