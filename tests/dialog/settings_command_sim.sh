#!/bin/sh
# zorv_settings against the converter simulator on loopback: bus modes 1 and
# 0, a refused port, a converter that never answers, and bad input; each
# with its exit status and message.
#   settings_command_sim.sh SIMULATOR zorv_settings
set -eu
sim=$1
cmd=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-settings-XXXXXX")
export ZORV_REGISTRY="$work/registry.sqlite"
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

start_sim() {  # ADDRESS NAME ARGS...
  address=$1
  name=$2
  shift 2
  "$sim" --address "$address" --ready-file "$work/ready-$name" "$@" >"$work/sim-$name.log" 2>&1 &
  pids="$pids $!"
  tries=0
  while [ ! -s "$work/ready-$name" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 400 ] || { cat "$work/sim-$name.log"; echo "simulator not ready"; exit 1; }
    sleep 0.025
  done
}
start_sim 127.0.12.1 mpi --bus-mode 1
start_sim 127.0.12.2 dp --bus-mode 0
start_sim 127.0.12.3 silent --fault info:silent

failures=0
expect() {  # STATUS PATTERN ARGS...
  want=$1
  pattern=$2
  shift 2
  set +e
  "$cmd" "$@" >"$work/out" 2>&1
  got=$?
  set -e
  if [ "$got" != "$want" ] || ! grep -q -- "$pattern" "$work/out"; then
    echo "FAIL: zorv_settings $*: status $got (want $want), output:"
    cat "$work/out"
    failures=$((failures + 1))
  else
    echo "ok: zorv_settings $* -> $got: $(head -n 1 "$work/out")"
  fi
}

expect 0 "stored address: 127.0.12.1" set-address 127.0.12.1
expect 0 "bus mode: MPI" test
expect 0 "bus mode: DP" test --address 127.0.12.2
expect 1 "Asynchronous socket error 10061" test --address 127.0.12.4
expect 1 "no answer on port 511 within 1 s" test --address 127.0.12.3 --wait 1
expect 2 "is not 10, 30 or 100" set-timeout 45
expect 2 "the address is empty" set-address ""
expect 0 "address: 127.0.12.1" show
[ "$failures" -eq 0 ]
