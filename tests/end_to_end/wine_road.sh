#!/bin/sh
# Requests under Wine: the Windows host and driver against the Linux
# converter simulator on a loopback address.
#   wine_road.sh SIMULATOR zorv_host.exe ZORV_MPI.dll ADDRESS [road|faults]
#   wine_road.sh SIMULATOR zorv_host.exe ZORV_MPI.dll ADDRESS late FAULT_PROXY
# road:   the road of one request, step by step.
# faults: an answer sent in pieces of 247, 247 and 100 bytes is joined into
#         one, and a station that accepts but never confirms ends the
#         connect request with the failure answer.
# late:   the link (the fault proxy at ADDRESS, the simulator behind it)
#         stalls under a read until after its time-out answer; the late
#         answer is not handed out, and the next read gets its own.
set -eu
sim=$1
host=$2
dll=$3
address=$4
scenario=${5:-road}

case "$scenario" in
road)
  sim_args="--stations 2"
  steps=open,connect:2,receive,setup-comm,read:db1:0:16,info26,reset,close
  # Every answer of the road, in order, as the native run gives them.
  expected="open response 1 length 80 channel 0
connect response 1 length 206 channel 0
send-confirmation response 1 length 98 channel 0
data response 3 length 100 channel 0
send-confirmation response 1 length 104 channel 0
data response 3 length 114 channel 0
station-table response 0 length 208 channel 0
reset-first response 7 length 80 channel 0
reset-second response 1 length 80 channel 0"
  must_show="read-var items 1 rc FF bytes 16"
  ;;
faults)
  sim_args="--stations 2 --db 1:1024:A55A --fault 2:three-piece --fault 3:no-cc"
  steps=open,connect:2,receive,read:db1:0:400,reset,connect:3,close
  expected="open response 1 length 80 channel 0
connect response 1 length 206 channel 0
send-confirmation response 1 length 104 channel 0
data response 3 length 653 channel 0
reset-first response 7 length 80 channel 0
reset-second response 1 length 80 channel 0
connect-failed response 3 length 206 channel 0"
  must_show="data-length 573"
  ;;
late)
  proxy=${6:?the late scenario needs the fault proxy}
  pattern=$(i=0; while [ $i -lt 256 ]; do printf '%02X' $i; i=$((i + 1)); done)
  sim_args="--stations 2 --db 1:1024:$pattern"
  # The stall comes a second after the connection and ends 21.5 s later:
  # seconds after the first read's time-out (it goes out 6 s after the
  # connection, the time-out 12 to 13 s later) and seconds before the next.
  steps=open,connect:2,receive,wait:6000,read:db1:333:4,wait:8000,read:db1:370:4,wait:2000,reset,close
  expected="open response 1 length 80 channel 0
connect response 1 length 206 channel 0
send-confirmation response 1 length 104 channel 0
time-out response 3 length 180 channel 0
send-confirmation response 1 length 104 channel 0
data response 3 length 102 channel 0
reset-first response 7 length 80 channel 0
reset-second response 1 length 80 channel 0"
  # The second read's own answer: reference 2, DB1 bytes 370 to 373.
  must_show="ref 2 param 2 data 8"
  must_show_hex="96: 00 20 72 73 74 75"
  ;;
*)
  echo "wine_road.sh: unknown scenario $scenario" >&2
  exit 2
  ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-wine-road-XXXXXX")
hostdir=$(dirname "$host")
# The loader of the program's own bitness (CTest passes the emulator).
loader=${ZORV_WINE_LOADER:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
export ZORV_RECORD_BOXES=1
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# A prefix of its own next to the build unless the caller chose one.
export WINEPREFIX="${WINEPREFIX:-$(cd "$hostdir/../.." && pwd)/wineprefix}"

# In the late scenario the driver dials the proxy at ADDRESS, and the
# simulator listens behind it at 127.0.7.x.
sim_address=$address
[ "$scenario" = late ] && sim_address=127.0.7.${address##*.}
# shellcheck disable=SC2086
"$sim" --address "$sim_address" $sim_args --verbose --ready-file "$work/ready" \
  >"$work/sim.log" 2>&1 &
simpid=$!
proxypid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in $simpid $proxypid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

tries=0
while [ ! -s "$work/ready" ]; do
  kill -0 "$simpid" 2>/dev/null || { cat "$work/sim.log"; exit 1; }
  tries=$((tries + 1))
  [ "$tries" -le 400 ] || { echo "simulator not ready"; exit 1; }
  sleep 0.025
done

# Waits up to 10 s for a line in a file.
wait_for_line() {
  tries=0
  until grep -q "$2" "$1" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 400 ] || return 1
    sleep 0.025
  done
}

if [ "$scenario" = late ]; then
  mkfifo "$work/commands"
  "$proxy" --listen "$address" --target "$sim_address" --stations 2 --verbose \
    <"$work/commands" >"$work/proxy.out" 2>"$work/proxy.log" &
  proxypid=$!
  exec 3>"$work/commands"
  wait_for_line "$work/proxy.out" '^ready$' || { cat "$work/proxy.log"; exit 1; }
fi

# The host loads the driver by file name from its own folder.
cp "$dll" "$hostdir/"
cd "$hostdir"
"$loader" "$(basename "$host")" --set-registry "ZORV_IP=$address"
hex=--no-hex
[ -n "${must_show_hex:-}" ] && hex=
"$loader" "$(basename "$host")" $hex --driver "$(basename "$dll")" --steps "$steps" \
  >"$work/host.log" 2>&1 &
hostpid=$!
if [ "$scenario" = late ]; then
  wait_for_line "$work/proxy.log" 'accepted port 258' || { kill "$hostpid"; cat "$work/proxy.log"; exit 1; }
  sleep 1
  echo "stall 21500" >&3
  wait_for_line "$work/proxy.out" '^ok stall 21500$' || { kill "$hostpid"; exit 1; }
fi
wait "$hostpid" || { cat "$work/host.log" "$work/sim.log"; exit 1; }
cat "$work/host.log"

got=$(sed -n 's/^<- \([a-z-]* response [0-9]* length [0-9]* channel [0-9]*\).*/\1/p' "$work/host.log")
if [ "$got" != "$expected" ]; then
  echo "answers differ from the $scenario scenario:"
  echo "$got"
  exit 1
fi
grep -q "$must_show" "$work/host.log"
if [ -n "${must_show_hex:-}" ]; then
  grep -q "$must_show_hex" "$work/host.log"
fi
